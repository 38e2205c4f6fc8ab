// Port module host: activation checks, extensions and their order, input
// and update dispatch, deactivation, the log sink and the host services.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mods_fixture.h"

namespace {

using namespace mods_test;

// Everything the module, its extensions and the log sink saw, in order.
std::vector<std::string> calls;

// Log lines go into the same list as the callbacks, so a test can check the order between the two.
// Level 0 from "panel" reads "log 0 panel: module activated".
void log_to_calls(void*, uint32_t level, const char* source, const char* message) {
    calls.push_back("log " + std::to_string(level) + " " + source + ": " + message);
}

// A module or extension that notes each callback under its name.
struct fake {
    // The descriptor's id points into this string, so whoever changes the name must set the id
    // again.
    std::string name;
    // The answer fake_activate gives the host; false plays a module that refuses to start.
    bool accept_activation = true;
    port_module_descriptor descriptor{};
    // The api received at activation, through which tests call the host services as a module
    // would.
    const port_host_api* last_api = nullptr;
    // Optional extra work run inside the update callback, for calling back into the host while it
    // is dispatching.
    std::function<void(const port_host_api*)> during_update;
};

// The user pointer is the fake's own address, stored by init_fake, so a fake must stay where it is
// after that call.
fake* as_fake(void* user) {
    return static_cast<fake*>(user);
}

bool fake_activate(void* user, const port_host_api* api) {
    as_fake(user)->last_api = api;
    // Noted before the answer is given, so a refused activation also appears in the list.
    calls.push_back(as_fake(user)->name + " activate");
    return as_fake(user)->accept_activation;
}

void fake_deactivate(void* user, const port_host_api*) {
    calls.push_back(as_fake(user)->name + " deactivate");
}

void fake_input(void* user, const port_host_api*, const port_input_event* event) {
    calls.push_back(as_fake(user)->name + " input " + std::to_string(event->kind));
}

void fake_update(void* user, const port_host_api* api, uint64_t value, int32_t detail) {
    calls.push_back(as_fake(user)->name + " update " + std::to_string(value) + " " + std::to_string(detail));
    // Runs after the call has been noted, so whatever the hook causes is listed behind the update
    // line.
    if (as_fake(user)->during_update) as_fake(user)->during_update(api);
}

// Resets every field, because the extension fakes are globals and would carry changes from one
// test into the next. The priority stays 0 unless the caller sets it.
void init_fake(fake& f, const std::string& name, uint32_t abi, const std::string& digest, uint64_t rom_size) {
    f.name = name;
    f.accept_activation = true;
    f.last_api = nullptr;
    f.during_update = nullptr;
    f.descriptor = {};
    f.descriptor.abi = abi;
    // Taken after the name is assigned, since the assignment may move the characters.
    f.descriptor.id = f.name.c_str();
    f.descriptor.version = 1;
    // Keeps a pointer into the caller's string, which must therefore stay unchanged while the
    // descriptor is in use.
    f.descriptor.rom_sha256 = digest.c_str();
    f.descriptor.rom_size = rom_size;
    f.descriptor.user_data = &f;
    f.descriptor.activate = fake_activate;
    f.descriptor.deactivate = fake_deactivate;
    f.descriptor.on_input = fake_input;
    f.descriptor.on_update = fake_update;
}

// Extensions are reached through descriptor getters without arguments.
fake extension_fakes[3];
// Hands out the global descriptor itself, so a test can change what registration finds without
// rebuilding the table.
const port_module_descriptor* get_extension_0() { return &extension_fakes[0].descriptor; }
const port_module_descriptor* get_extension_1() { return &extension_fakes[1].descriptor; }
const port_module_descriptor* get_extension_2() { return &extension_fakes[2].descriptor; }

// Prepares one module and three extensions that all match the image, but leaves activation to the
// test. Each refusal test then spoils one detail of a setup that would otherwise succeed.
class PortHost : public testing::Test {
protected:
    std::vector<uint8_t> image = make_image(4, type_mbc5_ram_battery, ram_code_32k);
    context_ptr ctx = make_context(image);
    std::string digest;
    fake module;
    int references[2] = {};
    port_manifest manifest{};
    port_options options{};
    port_extension_entry entries[3] = {};
    port_extension_table table{};

    void SetUp() override {
        ASSERT_TRUE(ctx);
        // The list is global and still holds the calls of the previous test.
        calls.clear();
        char text[sha256_hex_capacity];
        sha256_hex(image.data(), image.size(), text);
        digest = text;
        // The module uses abi 3, while the extensions and their table use abi 1.
        init_fake(module, "panel", 3, digest, image.size());
        manifest = {3, &references[0], &references[1], digest.c_str(), image.size()};
        options = {3, 1, nullptr, log_to_calls, nullptr};
        const char* names[] = {"alpha", "beta", "gamma"};
        using getter = const port_module_descriptor* (*)();
        const getter getters[] = {get_extension_0, get_extension_1, get_extension_2};
        // All three share priority 5, so their order rests on the ids, which have to ascend:
        // alpha, beta, gamma.
        for (int i = 0; i < 3; ++i) {
            init_fake(extension_fakes[i], names[i], 1, digest, image.size());
            extension_fakes[i].descriptor.priority = 5;
            // The entry repeats the id, version and priority of the descriptor; registration
            // refuses an entry that disagrees with it.
            entries[i] = {getters[i], extension_fakes[i].descriptor.id, 1, 5};
        }
        table = {1, 3, entries};
    }

    port_result activate() { return port_activate(ctx.get(), &module.descriptor, &manifest, &options); }
    port_result activate_with_table() {
        return port_activate_with_extensions(ctx.get(), &module.descriptor, &manifest, &options, &table);
    }
};

TEST_F(PortHost, NothingActive) {
    const port_input_event event{0, 1};
    EXPECT_EQ(port_dispatch_input(ctx.get(), &event), 6);
    EXPECT_EQ(port_update(ctx.get(), 1, 2), 6);
    const port_status status = port_get_status(ctx.get());
    const port_status zero{};
    // Compares the whole status with a zeroed one, so no field may be set while nothing is active.
    EXPECT_EQ(std::memcmp(&status, &zero, sizeof status), 0);
    EXPECT_EQ(port_active_module(ctx.get()), nullptr);
    EXPECT_EQ(port_active_instance(nullptr), nullptr);
    // Deactivating with no module, or with no context at all, does nothing and logs nothing.
    port_deactivate(ctx.get());
    port_deactivate(nullptr);
    EXPECT_EQ(port_get_status(nullptr).active, 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(PortHost, ActivationSucceeds) {
    ASSERT_EQ(activate(), 0);
    const port_status status = port_get_status(ctx.get());
    EXPECT_EQ(status.active, 1);
    EXPECT_EQ(status.headless, 1);
    // The counters are unsigned, so one sum of 0 stands for all four being 0.
    EXPECT_EQ(status.input_events + status.updates + status.renders + status.last_command_count, 0u);
    EXPECT_EQ(status.extension_count, 0u);
    // The log line follows the callback because the host reports success only after the module has
    // accepted.
    EXPECT_EQ(calls, (std::vector<std::string>{"panel activate", "log 0 panel: module activated"}));

    const port_host_api* api = module.last_api;
    port_module* instance = port_active_module(ctx.get());
    ASSERT_NE(instance, nullptr);
    // The api is part of the instance, so the pointer a module keeps is good only until it is
    // deactivated.
    EXPECT_EQ(api, &instance->module_api);
    EXPECT_EQ(api->abi, 3u);
    EXPECT_EQ(api->headless, 1);
    // The module sees the manifest held in the instance, not the one the caller passed in.
    EXPECT_EQ(api->manifest, &instance->manifest);
    EXPECT_EQ(api->host_configuration, &ctx->config.host_config);
    EXPECT_EQ(api->policy_expectation, &ctx->policy_expectation);
    EXPECT_EQ(api->reader->kind, 0u);
    EXPECT_STREQ(api->reader->identity, digest.c_str());
    EXPECT_EQ(api->run_transaction_user, instance);
    // Extensions share the log and the reader with the module, but get neither transactions nor
    // the host configuration.
    EXPECT_EQ(instance->extension_api.run_transaction, nullptr);
    EXPECT_EQ(instance->extension_api.host_configuration, nullptr);
    EXPECT_EQ(instance->extension_api.log, log_to_calls);
    EXPECT_EQ(instance->extension_api.reader, api->reader);
    EXPECT_EQ(activate(), 4) << "second activation";
}

TEST_F(PortHost, ActivationRefusals) {
    context_ptr bare = make_bare_context();
    EXPECT_EQ(port_activate(bare.get(), &module.descriptor, &manifest, &options), 1) << "no image";
    EXPECT_EQ(port_activate(ctx.get(), nullptr, &manifest, &options), 1);
    port_manifest no_reference = manifest;
    // One missing reference is enough for the manifest to be refused.
    no_reference.secondary_reference = nullptr;
    EXPECT_EQ(port_activate(ctx.get(), &module.descriptor, &no_reference, &options), 1);

    port_options wrong_abi = options;
    wrong_abi.abi = 2;
    EXPECT_EQ(port_activate(ctx.get(), &module.descriptor, &manifest, &wrong_abi), 2);

    std::string upper = digest;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    module.descriptor.rom_sha256 = upper.c_str();
    // Descriptor and manifest must spell the digest identically, so a difference in case alone
    // gives 3.
    EXPECT_EQ(activate(), 3) << "descriptor upper case, manifest lower case";
    port_manifest upper_manifest = manifest;
    upper_manifest.rom_sha256 = upper.c_str();
    // With both in upper case the activation succeeds, so the comparison with the image's own
    // digest ignores case.
    EXPECT_EQ(port_activate(ctx.get(), &module.descriptor, &upper_manifest, &options), 0) << "both upper case";
    // The abi is wrong as well, yet the result is 4 and not 2: the check for an active module
    // comes first.
    EXPECT_EQ(port_activate(ctx.get(), &module.descriptor, &manifest, &wrong_abi), 4) << "active before abi";
    // Without this the remaining checks would all end in 4.
    port_deactivate(ctx.get());

    // Both sides get the same 63 digits, so they agree with each other and fail on the digest
    // itself.
    const std::string short_digest = digest.substr(0, 63);
    module.descriptor.rom_sha256 = short_digest.c_str();
    port_manifest short_manifest = manifest;
    short_manifest.rom_sha256 = short_digest.c_str();
    EXPECT_EQ(port_activate(ctx.get(), &module.descriptor, &short_manifest, &options), 3);
    // Restores the full digest, leaving the size as the only thing wrong in the last check.
    module.descriptor.rom_sha256 = digest.c_str();
    port_manifest other_size = manifest;
    // Descriptor and manifest are both raised by one, so they agree with each other but not with
    // the image.
    other_size.rom_size += 1;
    module.descriptor.rom_size += 1;
    EXPECT_EQ(port_activate(ctx.get(), &module.descriptor, &other_size, &options), 3);
}

TEST_F(PortHost, RefusingModuleLeavesNothing) {
    module.accept_activation = false;
    EXPECT_EQ(activate(), 5);
    EXPECT_EQ(port_active_module(ctx.get()), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"panel activate"})) << "no log line, no deactivate";
}

TEST_F(PortHost, ExtensionsRunInOrderAndLeaveInReverse) {
    ASSERT_EQ(activate_with_table(), 0);
    EXPECT_EQ(port_get_status(ctx.get()).extension_count, 3u);
    const port_input_event event{7, 1};
    ASSERT_EQ(port_dispatch_input(ctx.get(), &event), 0);
    ASSERT_EQ(port_update(ctx.get(), 9, -1), 0);
    // Extensions are handed the reduced api of the instance, a separate object from the module's.
    EXPECT_EQ(extension_fakes[0].last_api, &port_active_module(ctx.get())->extension_api);
    EXPECT_EQ(extension_fakes[0].last_api->run_transaction, nullptr);
    port_deactivate(ctx.get());
    // The module comes first in activation, input and update, then the extensions in table order.
    // Its own "module activated" line waits until every extension has started. Deactivation runs
    // backwards, gamma to alpha and then the module.
    const std::vector<std::string> expected = {
        "panel activate",
        "alpha activate",        "log 0 alpha: extension activated",
        "beta activate",         "log 0 beta: extension activated",
        "gamma activate",        "log 0 gamma: extension activated",
        "log 0 panel: module activated",
        "panel input 7",         "alpha input 7", "beta input 7", "gamma input 7",
        "panel update 9 -1",     "alpha update 9 -1", "beta update 9 -1", "gamma update 9 -1",
        "gamma deactivate",      "log 0 gamma: extension deactivated",
        "beta deactivate",       "log 0 beta: extension deactivated",
        "alpha deactivate",      "log 0 alpha: extension deactivated",
        "panel deactivate",      "log 0 panel: module deactivated",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(port_active_module(ctx.get()), nullptr);
}

TEST_F(PortHost, RefusingExtensionUnwindsTheOthers) {
    extension_fakes[2].accept_activation = false;
    EXPECT_EQ(activate_with_table(), 5);
    EXPECT_EQ(port_active_module(ctx.get()), nullptr);
    // Gamma refused, so it gets no deactivate call. Beta and alpha are undone in reverse, each
    // with its log line. The module is deactivated without one, as its activation was never
    // logged.
    const std::vector<std::string> expected = {
        "panel activate",   "alpha activate", "log 0 alpha: extension activated",
        "beta activate",    "log 0 beta: extension activated",
        "gamma activate",
        "beta deactivate",  "log 0 beta: extension deactivated",
        "alpha deactivate", "log 0 alpha: extension deactivated",
        "panel deactivate",
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(PortHost, ExtensionRegistrationRules) {
    ASSERT_EQ(activate(), 0);
    port_module* instance = port_active_module(ctx.get());
    // A null table means that there is nothing to register and counts as success, whereas a null
    // instance is refused.
    EXPECT_TRUE(port_register_extensions(instance, nullptr));
    EXPECT_FALSE(port_register_extensions(nullptr, &table));

    port_extension_table t = table;
    t.count = 0;
    EXPECT_FALSE(port_register_extensions(instance, &t));
    // The table has only three entries behind it, so a count of 17 has to be refused before they
    // are read.
    t.count = 17;
    EXPECT_FALSE(port_register_extensions(instance, &t));
    t = table;
    // 3 is the abi of modules; an extension table must carry 1.
    t.abi = 3;
    EXPECT_FALSE(port_register_extensions(instance, &t));

    // Equal priorities with ids in descending order.
    port_extension_entry swapped[2] = {entries[1], entries[0]};
    t = {1, 2, swapped};
    EXPECT_FALSE(port_register_extensions(instance, &t));
    EXPECT_EQ(instance->status.extension_count, 0u) << "unchanged by a failure";

    // The same id under priorities 1 and 2.
    extension_fakes[1].name = "alpha";
    // Renaming may move the characters, so the id has to be taken again.
    extension_fakes[1].descriptor.id = extension_fakes[1].name.c_str();
    extension_fakes[0].descriptor.priority = 1;
    extension_fakes[1].descriptor.priority = 2;
    // The pairs (1, alpha) and (2, alpha) ascend by priority, which is compared before the id. A
    // repeated id is therefore accepted as long as the priorities differ.
    port_extension_entry same_id[2] = {{get_extension_0, "alpha", 1, 1}, {get_extension_1, "alpha", 1, 2}};
    t = {1, 2, same_id};
    EXPECT_TRUE(port_register_extensions(instance, &t));
    EXPECT_EQ(instance->status.extension_count, 2u);

    // The entry now asks for version 2 while the descriptor still says 1.
    same_id[1].version = 2;
    EXPECT_FALSE(port_register_extensions(instance, &t)) << "descriptor carries another version";
    same_id[1] = {nullptr, "alpha", 1, 2};
    EXPECT_FALSE(port_register_extensions(instance, &t)) << "no descriptor";
}

TEST(PortExtensionId, Rule) {
    // An id starts with a lower-case letter and goes on with lower-case letters and digits. A dot
    // or hyphen may only stand between two of these, which rules out "a..b", "a.-b" and "a-".
    const char* accepted[] = {"a", "abc", "a1", "a.b-c", "x9.y8-z7"};
    const char* refused[] = {"", "1a", "aB", "a..b", "a.-b", "a-", "a.", "-a", "a b", "a_b"};
    for (const char* id : accepted) EXPECT_TRUE(port_is_valid_extension_id(id)) << id;
    for (const char* id : refused) EXPECT_FALSE(port_is_valid_extension_id(id)) << id;
    EXPECT_FALSE(port_is_valid_extension_id(nullptr));
}

TEST_F(PortHost, InputKindsAndCounters) {
    ASSERT_EQ(activate(), 0);
    calls.clear();
    // These kinds lie just outside the accepted range: 10 is still dispatched below, while 11 and
    // -1 are not.
    const port_input_event refused[] = {{11, 1}, {-1, 1}};
    for (const port_input_event& e : refused) EXPECT_EQ(port_dispatch_input(ctx.get(), &e), 1);
    EXPECT_EQ(port_dispatch_input(ctx.get(), nullptr), 1);
    // A refused event reaches no callback and leaves the counter alone.
    EXPECT_EQ(port_get_status(ctx.get()).input_events, 0u);
    const port_input_event f3{10, 1};
    EXPECT_EQ(port_dispatch_input(ctx.get(), &f3), 0);
    EXPECT_EQ(port_update(ctx.get(), 0, 0), 0);
    EXPECT_EQ(port_get_status(ctx.get()).input_events, 1u);
    EXPECT_EQ(port_get_status(ctx.get()).updates, 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"panel input 10", "panel update 0 0"}));
}

TEST_F(PortHost, InputCaptureService) {
    ASSERT_EQ(activate(), 0);
    const port_host_api* api = module.last_api;
    // Each service is a function with its own user pointer, and the caller has to pass that
    // pointer back as the first argument.
    api->set_input_captured(api->set_input_captured_user, 1);
    EXPECT_EQ(port_get_status(ctx.get()).input_captured, 1);
    api->set_input_captured(api->set_input_captured_user, 0);
    EXPECT_EQ(port_get_status(ctx.get()).input_captured, 0);
    port_host_set_input_captured(nullptr, 1);  // nothing to set
}

TEST_F(PortHost, DestroyingTheContextDeactivates) {
    ASSERT_EQ(activate(), 0);
    // Destroying the context runs the normal deactivation. The list is global, so it can still be
    // read afterwards.
    ctx.reset();
    EXPECT_EQ(calls.back(), "log 0 panel: module deactivated");
    EXPECT_EQ(calls[calls.size() - 2], "panel deactivate");
}

// A module that deactivates itself from a callback is deactivated once the
// host has finished calling into it, after the extensions had their turn.
TEST_F(PortHost, DeactivationFromInsideACallbackWaits) {
    ASSERT_EQ(activate_with_table(), 0);
    // The hook gets the plain pointer, as the owning context_ptr cannot be copied into it.
    machine_context* raw = ctx.get();
    module.during_update = [raw](const port_host_api*) { port_deactivate(raw); };
    calls.clear();
    // The update itself still reports success, and the module is gone by the time the call
    // returns.
    EXPECT_EQ(port_update(raw, 1, 1), 0);
    EXPECT_EQ(port_active_module(raw), nullptr);
    ASSERT_GE(calls.size(), 5u);
    // Entries 0 to 3 are the updates of panel, alpha, beta and gamma, so the first deactivation
    // can be no earlier than entry 4.
    EXPECT_EQ(calls[0], "panel update 1 1");
    EXPECT_EQ(calls[3], "gamma update 1 1");
    EXPECT_EQ(calls[4], "gamma deactivate");
    EXPECT_EQ(calls.back(), "log 0 panel: module deactivated");
}

TEST(PortDefaultLog, Format) {
    testing::internal::CaptureStderr();
    port_default_log(nullptr, 0, "mod", "hello");
    port_default_log(nullptr, 1, nullptr, nullptr);
    port_default_log(nullptr, 2, "x", "e");
    port_default_log(nullptr, 7, "x", "late");
    // Level 0 prints as info, 1 as warning, and both 2 and the unknown 7 as error. A null source
    // becomes "unknown" and a null message an empty text.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[KELP][port:mod][info] hello\n[KELP][port:unknown][warning] \n[KELP][port:x][error] e\n"
              "[KELP][port:x][error] late\n");
}

TEST_F(PortHost, DefaultSinkWhenNoLogIsGiven) {
    options.log = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(activate(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[KELP][port:panel][info] module activated\n");
    // The host puts the default function into the api, so a module can call log without testing it
    // for null.
    EXPECT_EQ(module.last_api->log, port_default_log);
}

// ---------------------------------------------------------------------------
// Host services.

uint32_t accept_all(const memory_reader*, void*) {
    // Zero means that validation passed; the memory is not looked at.
    return 0;
}

// Steers the transaction body below. With the defaults it validates, does not abort and returns 0,
// which leads to a commit.
struct body_plan {
    bool validate = true;
    bool abort_itself = false;
    uint32_t result = 0;
};

uint32_t body_write_a_byte(semantic_transaction* txn, void* user) {
    const body_plan* plan = static_cast<const body_plan*>(user);
    const uint8_t byte = 0x66;
    // Stages one byte at 0xC123, which is wram[0x123] since work RAM starts at 0xC000. The byte
    // reaches memory only if the transaction commits.
    transaction_stage_write(txn, 2, 0, 0xC123, &byte, 1);
    if (plan->validate) transaction_run(txn, accept_all, nullptr);
    if (plan->abort_itself) transaction_abort(txn);
    // A result other than 0 makes the host abort, even after a successful validation.
    return plan->result;
}

TEST_F(PortHost, TransactionService) {
    ASSERT_EQ(activate(), 0);
    const port_host_api* api = module.last_api;
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    body_plan plan;
    // The digest must match in case as well, so the upper-case spelling gives 3 and the body is
    // not run.
    EXPECT_EQ(api->run_transaction(api->run_transaction_user, upper.c_str(), body_write_a_byte, &plan), 3u);
    EXPECT_EQ(api->run_transaction(api->run_transaction_user, digest.c_str(), nullptr, &plan), 1u);

    ASSERT_EQ(api->run_transaction(api->run_transaction_user, digest.c_str(), body_write_a_byte, &plan), 0u);
    EXPECT_EQ(ctx->wram[0x123], 0x66);
    EXPECT_EQ(ctx->transaction_outcome, outcome_committed);

    // Clears the committed byte, so that a write by one of the aborted transactions below would
    // show.
    ctx->wram[0x123] = 0;
    plan.validate = false;
    // The body returns 0 but has not validated its write, so the host aborts and reports 9.
    EXPECT_EQ(api->run_transaction(api->run_transaction_user, digest.c_str(), body_write_a_byte, &plan), 9u);
    EXPECT_EQ(ctx->transaction_outcome, outcome_aborted);
    // Only the committed and the aborted transaction are counted; the two calls refused earlier
    // did not start one.
    EXPECT_EQ(ctx->transaction_sequence, 2u);
    EXPECT_EQ(ctx->wram[0x123], 0);

    // Validates and then aborts itself: although the body returns 0, the caller gets 7.
    plan = {true, true, 0};
    EXPECT_EQ(api->run_transaction(api->run_transaction_user, digest.c_str(), body_write_a_byte, &plan), 7u);
    // The body's own 42 is passed through to the caller, and the staged write is dropped.
    plan = {true, false, 42};
    EXPECT_EQ(api->run_transaction(api->run_transaction_user, digest.c_str(), body_write_a_byte, &plan), 42u);
    EXPECT_EQ(ctx->transaction_outcome, outcome_aborted);
    EXPECT_EQ(ctx->wram[0x123], 0);
}

TEST_F(PortHost, PolicyService) {
    temp_dir dir;
    const std::string path = dir.file("policy.json");
    const policy_expectation expectation = example_expectation();
    ASSERT_EQ(activate(), 0);
    const port_host_api* api = module.last_api;

    const host_configuration proposed = example_policy();
    // The policy is good, but with neither a path nor an expectation set there is nowhere to save
    // it.
    EXPECT_EQ(api->apply_policy(api->apply_policy_user, &proposed), 10u) << "no path or expectation yet";

    set_policy_expectation(ctx.get(), &expectation, path.c_str());
    host_configuration not_applied = proposed;
    not_applied.applied = 0;
    // A record that is not marked as applied is refused before anything is stored, either on disk
    // or in the context.
    EXPECT_EQ(api->apply_policy(api->apply_policy_user, &not_applied), 4u);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(ctx->config.host_config.present, 0);

    host_configuration out_of_range = proposed;
    // The expectation allows 1 to 9, so a maximum of 10 is one too many.
    out_of_range.maximum = 10;
    EXPECT_EQ(api->apply_policy(api->apply_policy_user, &out_of_range), 9u);

    ASSERT_EQ(api->apply_policy(api->apply_policy_user, &proposed), 0u);
    // The api points at the context's own record, so the module sees the new policy without being
    // activated again.
    EXPECT_EQ(api->host_configuration->present, 1);
    EXPECT_EQ(ctx->config.host_config.applied, 1);
    host_configuration loaded{};
    ASSERT_EQ(policy_load(path.c_str(), &expectation, &loaded), 0u);
    // The whole record is compared, so what was saved and loaded again must equal the one in
    // memory, including the present flag.
    EXPECT_EQ(std::memcmp(&loaded, &ctx->config.host_config, sizeof loaded), 0);

    // The directory "missing" does not exist, so the file cannot be created and the save fails.
    const std::string unreachable = dir.file("missing/policy.json");
    set_policy_expectation(ctx.get(), &expectation, unreachable.c_str());
    host_configuration other = proposed;
    other.enabled = 1;
    EXPECT_EQ(api->apply_policy(api->apply_policy_user, &other), 10u);
    // The record in memory is replaced only after the file has been saved, so the two cannot drift
    // apart on a failure.
    EXPECT_EQ(ctx->config.host_config.enabled, 0) << "unchanged after a failed save";
}

}  // namespace
