// The port module host: one game-panel module per context, verified against
// the context's cartridge image, with up to 16 extensions that receive every
// call after the module (in registration order; deactivation in reverse).
//
// Callbacks run synchronously inside the host operations. A module that asks
// for its own deactivation from inside a callback gets it once the outermost
// host operation has finished with the instance, never while the instance is
// still in use.
#include <cstdlib>
#include <cstring>

#include "mods/mods.h"
#include "mods/mods_internal.h"

namespace {

// A level outside the known ones is shown as "error" too.
const char* level_name(uint32_t level) {
    switch (level) {
    case port_log_info: return "info";
    case port_log_warning: return "warning";
    default: return "error";
    }
}

// Calls the log function without a null test; new_instance has put port_default_log in place when
// the options named none.
void host_log(const port_module* m, const char* source, const char* message) {
    m->options.log(m->options.user_data, port_log_info, source, message);
}

// The hash texts are compared byte by byte, so the same digest written in another letter case does
// not match.
bool descriptor_matches_manifest(const port_module_descriptor* d, const port_manifest* manifest) {
    return d->rom_size == manifest->rom_size && std::strcmp(d->rom_sha256, manifest->rom_sha256) == 0;
}

// Activation step 1: every record and text the host needs is present.
bool activation_arguments_present(const machine_context* ctx, const port_module_descriptor* d,
                                  const port_manifest* manifest, const port_options* options) {
    if (ctx == nullptr || d == nullptr || manifest == nullptr || options == nullptr) return false;
    if (d->id == nullptr || d->rom_sha256 == nullptr) return false;
    if (manifest->primary_reference == nullptr || manifest->secondary_reference == nullptr ||
        manifest->rom_sha256 == nullptr) {
        return false;
    }
    return ctx->rom != nullptr;
}

bool made_for_this_image(const machine_context* ctx, const port_module_descriptor* d,
                         const port_manifest* manifest) {
    // The cheap comparisons come first; the digest over the whole image is computed only when both
    // sizes agree with the manifest.
    return descriptor_matches_manifest(d, manifest) && ctx->rom_size == manifest->rom_size &&
           sha256_matches_hex(ctx->rom, ctx->rom_size, d->rom_sha256);
}

// Fills the tables of services handed to the callbacks. They point into the instance and its
// context, so they are valid only while the instance lives. The options, manifest and reader must
// be set before this runs, because the log function and the headless flag are copied from the
// options here.
void fill_service_tables(port_module* m) {
    port_host_api& api = m->module_api;
    api.abi = port_module_abi;
    api.headless = m->options.headless;
    api.manifest = &m->manifest;
    api.reader = &m->reader;
    api.run_transaction_user = m;
    api.run_transaction = port_host_run_transaction;
    api.host_configuration = &m->context->config.host_config;
    api.policy_expectation = &m->context->policy_expectation;
    api.apply_policy_user = m;
    api.apply_policy = port_host_apply_policy;
    api.set_input_captured_user = m;
    api.set_input_captured = port_host_set_input_captured;
    api.log_user = m->options.user_data;
    api.log = m->options.log;
    // Extensions start from the module's table and then lose transactions, policy changes, the
    // host configuration and input capture. They keep the manifest, the reader and the log. A
    // service added above reaches extensions too unless it is cleared below.
    m->extension_api = api;
    m->extension_api.run_transaction_user = nullptr;
    m->extension_api.run_transaction = nullptr;
    m->extension_api.host_configuration = nullptr;
    m->extension_api.policy_expectation = nullptr;
    m->extension_api.apply_policy_user = nullptr;
    m->extension_api.apply_policy = nullptr;
    m->extension_api.set_input_captured_user = nullptr;
    m->extension_api.set_input_captured = nullptr;
}

port_module* new_instance(machine_context* ctx, const port_module_descriptor* d, const port_manifest* manifest,
                          const port_options* options) {
    // Zeroed memory is the starting state the rest relies on: callback depth 0, no deactivation
    // pending, no extensions, an empty last frame.
    port_module* m = static_cast<port_module*>(std::calloc(1, sizeof(port_module)));
    if (m == nullptr) return nullptr;
    m->context = ctx;
    // The descriptor is kept by pointer and the manifest copied with its text pointers, so the
    // descriptor and the manifest's strings must outlive the instance.
    m->descriptor = d;
    m->manifest = *manifest;
    m->options = *options;
    if (m->options.log == nullptr) m->options.log = port_default_log;
    if (port_reader_live(&m->reader, ctx, m->manifest.rom_sha256) != access_ok) {
        std::free(m);
        return nullptr;
    }
    fill_service_tables(m);
    return m;
}

// Drops a failed activation: the context has no module afterwards.
port_result abandon_activation(machine_context* ctx, port_module* m) {
    // Callbacks have already run with the instance published in the context, so the pointer is
    // cleared before the memory goes. The callback bracket is not closed: its depth and any
    // pending deactivation vanish with the instance.
    ctx->port_instance = nullptr;
    std::free(m);
    return port_activation_failed;
}

// Calls each registered extension's `activate`; on a refusal deactivates the
// ones already activated and the module.
bool activate_extensions(port_module* m) {
    for (uint64_t i = 0; i < m->status.extension_count; ++i) {
        const port_module_descriptor* e = m->extensions[i];
        // An extension that refuses has not been counted yet, so its own deactivate is not called.
        // If the third of three refuses, the count is 2: extensions 1 and 0 are deactivated, then
        // the module.
        if (e->activate != nullptr && !e->activate(e->user_data, &m->extension_api)) {
            port_deactivate_extensions(m);
            if (m->descriptor->deactivate != nullptr) m->descriptor->deactivate(m->descriptor->user_data, &m->module_api);
            return false;
        }
        // Counted one at a time, so the count is at each moment the number of extensions that must
        // be deactivated and that receive calls.
        m->activated_extensions += 1;
        host_log(m, e->id, "extension activated");
    }
    return true;
}

// The descriptor must repeat the id, version and priority of its table entry and name the same
// image as the manifest. A null descriptor fails here, which covers an entry without a getter.
bool extension_entry_valid(const port_module* m, const port_extension_entry& entry,
                           const port_module_descriptor* d) {
    if (d == nullptr || d->abi != port_extension_abi || !port_is_valid_extension_id(d->id)) return false;
    if (d->rom_sha256 == nullptr || entry.id == nullptr || std::strcmp(d->id, entry.id) != 0) return false;
    if (d->version != entry.version || d->priority != entry.priority) return false;
    return d->rom_size == m->manifest.rom_size && std::strcmp(d->rom_sha256, m->manifest.rom_sha256) == 0;
}

// Entries sort by ascending priority, and by strictly ascending id within one.
bool extension_order_valid(const port_module_descriptor* previous, const port_module_descriptor* d) {
    if (previous == nullptr) return true;
    if (d->priority != previous->priority) return d->priority > previous->priority;
    // Demanding strictly greater also refuses the same id twice within one priority. Priorities
    // and ids 10 "a", 10 "b", 20 "a" pass; 10 "b", 10 "a" do not.
    return std::strcmp(d->id, previous->id) > 0;
}

bool is_separator(char c) {
    return c == '.' || c == '-';
}

}  // namespace

// The depth is a count rather than a flag because a callback may call another host operation,
// which opens a bracket of its own.
void port_begin_callbacks(port_module* instance) {
    instance->callback_depth += 1;
}

void port_end_callbacks(machine_context* ctx, port_module* instance) {
    instance->callback_depth -= 1;
    // Only the end that brings the depth back to 0 carries out a pending deactivation. That frees
    // the instance, so a caller must not touch it after this returns.
    if (instance->callback_depth == 0 && instance->deactivation_pending) port_deactivate(ctx);
}

port_module* port_active_module(machine_context* ctx) {
    return ctx != nullptr ? ctx->port_instance : nullptr;
}

port_module* port_active_instance(machine_context* ctx) {
    return port_active_module(ctx);
}

// Activation without extensions: port_register_extensions accepts a null table as having none.
port_result port_activate(machine_context* ctx, const port_module_descriptor* descriptor,
                          const port_manifest* manifest, const port_options* options) {
    return port_activate_with_extensions(ctx, descriptor, manifest, options, nullptr);
}

// Runs the checks from cheapest to dearest, then builds the instance, registers the extensions,
// publishes the instance in the context and calls the activate callbacks, the module's first. Each
// failure leaves the context without a new module, and an already active one is not disturbed.
port_result port_activate_with_extensions(machine_context* ctx, const port_module_descriptor* descriptor,
                                          const port_manifest* manifest, const port_options* options,
                                          const port_extension_table* extensions) {
    if (!activation_arguments_present(ctx, descriptor, manifest, options)) return port_invalid_argument;
    if (ctx->port_instance != nullptr) return port_already_active;
    if (descriptor->abi != port_module_abi || manifest->abi != port_module_abi || options->abi != port_module_abi) {
        return port_abi_mismatch;
    }
    if (!made_for_this_image(ctx, descriptor, manifest)) return port_rom_mismatch;
    port_module* m = new_instance(ctx, descriptor, manifest, options);
    if (m == nullptr) return port_activation_failed;
    // Registration comes before the instance is published and before any activate callback, so a
    // bad table needs nothing more than freeing the memory.
    if (!port_register_extensions(m, extensions)) {
        std::free(m);
        return port_activation_failed;
    }
    m->status.active = 1;
    m->status.headless = m->options.headless;
    // Set before the callbacks run, so a host operation called from inside activate finds the
    // module as active.
    ctx->port_instance = m;
    // Keeps the depth above 0 during activation: a port_deactivate call from an activate callback
    // is noted instead of freeing the instance under this function.
    port_begin_callbacks(m);
    if (descriptor->activate != nullptr && !descriptor->activate(descriptor->user_data, &m->module_api)) {
        return abandon_activation(ctx, m);
    }
    if (!activate_extensions(m)) return abandon_activation(ctx, m);
    host_log(m, descriptor->id, "module activated");
    // If a callback asked for deactivation, it happens here. The answer is still port_ok, although
    // the context then has no module.
    port_end_callbacks(ctx, m);
    return port_ok;
}

// Does nothing without an active module. Inside a callback it only notes the request, and
// port_end_callbacks calls it again at depth 0. Otherwise it takes down the extensions, then the
// module, and frees the instance.
void port_deactivate(machine_context* ctx) {
    port_module* m = port_active_module(ctx);
    if (m == nullptr) return;
    if (m->callback_depth > 0) {
        m->deactivation_pending = 1;
        return;
    }
    // A host operation called from a deactivate callback moves the depth from 1 to 2 and back to
    // 1, never to 0, so it cannot reach the free a second time.
    m->callback_depth = 1;  // the deactivation callbacks must not start another one
    port_deactivate_extensions(m);
    const port_module_descriptor* d = m->descriptor;
    if (d->deactivate != nullptr) d->deactivate(d->user_data, &m->module_api);
    host_log(m, d->id, "module deactivated");
    // Cleared only after the last callback, so an activation tried from inside deactivate is
    // answered with port_already_active.
    ctx->port_instance = nullptr;
    std::free(m);
}

void port_deactivate_extensions(port_module* instance) {
    if (instance == nullptr) return;
    while (instance->activated_extensions > 0) {
        // Lowered before the callback: the extension being taken down gets no further calls from
        // nested host operations, and a nested call of this function cannot deactivate it twice.
        instance->activated_extensions -= 1;
        const port_module_descriptor* e = instance->extensions[instance->activated_extensions];
        if (e->deactivate != nullptr) e->deactivate(e->user_data, &instance->extension_api);
        host_log(instance, e->id, "extension deactivated");
    }
}

// Validates the whole table and stores the descriptors in table order, which is later the order of
// calls. A null table means no extensions, but a table that is present must hold at least one
// entry.
bool port_register_extensions(port_module* instance, const port_extension_table* table) {
    if (instance == nullptr) return false;
    if (table == nullptr) return true;
    if (table->abi != port_extension_abi || table->count < 1 || table->count > port_max_extensions ||
        table->entries == nullptr) {
        return false;
    }
    const port_module_descriptor* previous = nullptr;
    for (uint64_t i = 0; i < table->count; ++i) {
        const port_extension_entry& entry = table->entries[i];
        const port_module_descriptor* d = entry.get_descriptor != nullptr ? entry.get_descriptor() : nullptr;
        // The entry check runs first because the order check compares ids and needs them to be
        // non-null.
        if (!extension_entry_valid(instance, entry, d) || !extension_order_valid(previous, d)) return false;
        instance->extensions[i] = d;
        previous = d;
    }
    instance->extension_table = table;
    // Set only after every entry has passed. After a failure some descriptors may already be
    // stored, but the count stays 0 and nothing reads them.
    instance->status.extension_count = table->count;
    return true;
}

// An id starts with a lowercase letter and goes on with lowercase letters, digits and single
// separators, and does not end in a separator. "map.zoom-2" passes; "2map", "map..zoom" and "map-"
// fail.
bool port_is_valid_extension_id(const char* id) {
    if (id == nullptr || !(id[0] >= 'a' && id[0] <= 'z')) return false;
    for (const char* p = id; *p != '\0'; ++p) {
        const char c = *p;
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || is_separator(c);
        if (!allowed) return false;
        if (is_separator(c) && p > id && is_separator(p[-1])) return false;
        // Reading the next character is within the string, because the loop has just seen that the
        // current one is not the terminator.
        if (is_separator(c) && p[1] == '\0') return false;
    }
    return true;
}

// Hands one event to the module and then to each activated extension. An event with a kind outside
// 0 to port_event_kind_max is refused before it is counted.
port_result port_dispatch_input(machine_context* ctx, const port_input_event* event) {
    port_module* m = port_active_module(ctx);
    if (m == nullptr) return port_not_active;
    if (event == nullptr || event->kind < 0 || event->kind > port_event_kind_max) return port_invalid_argument;
    // Counts accepted events, whether or not anything has an on_input callback.
    m->status.input_events += 1;
    port_begin_callbacks(m);
    const port_module_descriptor* d = m->descriptor;
    if (d->on_input != nullptr) d->on_input(d->user_data, &m->module_api, event);
    for (uint64_t i = 0; i < m->activated_extensions; ++i) {
        const port_module_descriptor* e = m->extensions[i];
        if (e->on_input != nullptr) e->on_input(e->user_data, &m->extension_api, event);
    }
    port_end_callbacks(ctx, m);
    return port_ok;
}

// The host does not interpret the value or the detail; both reach every on_update callback
// unchanged.
port_result port_update(machine_context* ctx, uint64_t value, int32_t detail) {
    port_module* m = port_active_module(ctx);
    if (m == nullptr) return port_not_active;
    m->status.updates += 1;
    port_begin_callbacks(m);
    const port_module_descriptor* d = m->descriptor;
    if (d->on_update != nullptr) d->on_update(d->user_data, &m->module_api, value, detail);
    for (uint64_t i = 0; i < m->activated_extensions; ++i) {
        const port_module_descriptor* e = m->extensions[i];
        if (e->on_update != nullptr) e->on_update(e->user_data, &m->extension_api, value, detail);
    }
    port_end_callbacks(ctx, m);
    return port_ok;
}

// Returns a copy, so later calls do not change what the caller holds. Without an active module it
// is all zero, with active at 0.
port_status port_get_status(machine_context* ctx) {
    const port_module* m = port_active_module(ctx);
    return m != nullptr ? m->status : port_status{};
}

// Writes to standard error and ignores the user pointer. Missing texts are replaced, because
// passing a null pointer to %s is undefined.
void port_default_log(void*, uint32_t level, const char* source, const char* message) {
    std::fprintf(stderr, "[KELP][port:%s][%s] %s\n", source != nullptr ? source : "unknown", level_name(level),
                 message != nullptr ? message : "");
}

// Runs a module's body inside one transaction and ends it on every path. The body has to stage its
// writes and validate them through transaction_run; the commit then happens here, not in the body.
// The answer is an access status or the body's own nonzero verdict.
uint32_t port_host_run_transaction(void* instance, const char* identity, port_transaction_body body,
                                   void* body_user) {
    port_module* m = static_cast<port_module*>(instance);
    if (m == nullptr || m->context == nullptr || identity == nullptr || body == nullptr ||
        m->manifest.rom_sha256 == nullptr) {
        return access_invalid_argument;
    }
    if (std::strcmp(identity, m->manifest.rom_sha256) != 0) return access_identity_mismatch;
    // Must start zeroed: transaction_begin reads the open flag and refuses a record that looks
    // open.
    semantic_transaction txn{};
    const access_status begun = transaction_begin(&txn, m->context, m->manifest.rom_sha256, identity);
    if (begun != access_ok) return begun;
    const uint32_t verdict = body(&txn, body_user);
    if (verdict == 0 && txn.open && txn.context == m->context) {
        const access_status committed = transaction_commit(&txn);
        // A commit that finds the writes not validated returns with the transaction still open.
        // Aborting here frees the staged copies and records the outcome, while the caller still
        // gets the commit's status.
        if (txn.open) transaction_abort(&txn);
        return committed;
    }
    if (txn.open) transaction_abort(&txn);
    // A zero verdict gets here when the body has already ended the transaction itself, so there
    // was nothing left to commit.
    return verdict != 0 ? verdict : access_no_open_transaction;
}

// Takes a proposed configuration through text and back before using it, so what is saved and made
// live is what the parser accepted under the context's expectation. Any failure leaves the live
// configuration as it was.
uint32_t port_host_apply_policy(void* instance, const host_configuration* proposed) {
    port_module* m = static_cast<port_module*>(instance);
    if (m == nullptr || m->context == nullptr || proposed == nullptr) return policy_write_error;
    machine_context* ctx = m->context;
    if (ctx->policy_path == nullptr || ctx->policy_path[0] == '\0' || ctx->policy_expectation.schema == nullptr ||
        ctx->policy_expectation.policy_id == nullptr) {
        return policy_write_error;
    }
    char text[policy_text_capacity];
    uint64_t length = 0;
    policy_status status = policy_serialize(proposed, text, sizeof text, &length);
    if (status != policy_ok) return status;
    host_configuration validated{};
    status = policy_parse(text, length, &ctx->policy_expectation, &validated);
    if (status != policy_ok) return status;
    // A configuration that parses but is not marked as applied is refused before anything is
    // written to disk.
    if (!validated.applied) return policy_malformed;
    status = policy_save(ctx->policy_path, &validated);
    if (status != policy_ok) return status;
    // Changed only after the save succeeded, so the live configuration does not run ahead of the
    // file. The module's table points at this same field and shows the new values at once.
    ctx->config.host_config = validated;
    return policy_ok;
}

// Only records the flag for the status and the state file; port_dispatch_input delivers events the
// same way whether it is set or not.
void port_host_set_input_captured(void* instance, uint8_t captured) {
    port_module* m = static_cast<port_module*>(instance);
    if (m != nullptr) m->status.input_captured = captured;
}
