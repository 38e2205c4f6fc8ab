// The serial port. No link partner exists: an internal-clock transfer
// completes after a fixed time and receives 0xFF; an external-clock
// transfer never completes.
#include "core/clock.h"
#include "core/dma.h"
#include "core/io_regs.h"

void serial_control_write(machine_context* ctx, uint8_t v) {
    const uint8_t stored = static_cast<uint8_t>((v & 0x83) | (is_cgb_model(ctx) ? 0x7C : 0x7E));
    ctx->io[reg_sc] = stored;
    ctx->serial.active = 0;
    ctx->serial.fast = 0;
    ctx->serial.cycles_remaining = 0;
    if (!sc_transfer_start(stored) || !ctx->config.serial_enabled) return;
    ctx->serial.active = 1;
    ctx->serial.fast = is_cgb_mode(ctx) && (stored & 0x02);
    ctx->serial.cycles_remaining = ctx->serial.fast ? serial_cycles_fast : serial_cycles_normal;
}

// Cycles beyond the end of a byte are not carried.
void serial_advance(machine_context* ctx, uint32_t n) {
    if (!ctx->serial.active) return;
    if (n < ctx->serial.cycles_remaining) {
        ctx->serial.cycles_remaining -= n;
        return;
    }
    const uint8_t sent = ctx->io[reg_sb];
    ctx->serial.active = 0;
    ctx->serial.cycles_remaining = 0;
    ctx->io[reg_sc] &= 0x7F;
    ctx->io[reg_sb] = 0xFF;
    ctx->io[reg_if] |= irq_serial;
    if (ctx->host_callbacks.serial_byte) ctx->host_callbacks.serial_byte(ctx, sent);
}
