/* probe_call: calls a function with chosen register values and records the
 * registers, flags, stack pointer and x87 state it leaves (probe.S).
 * Offsets into struct Probe, shared with the assembly. */
#ifndef VARISTEP_PROBE_H
#define VARISTEP_PROBE_H

#define PR_EBX 0          /* in and out */
#define PR_ESI 4
#define PR_EDI 8
#define PR_EBP 12
#define PR_EAX 16         /* out */
#define PR_ESP_BEFORE 20  /* out: ESP before the arguments were pushed */
#define PR_ESP_AFTER 24   /* out: ESP after the call returned */
#define PR_EFLAGS 28      /* out */
#define PR_FRAME 32       /* the probe's own */
#define PR_CW_SAVED 36    /* the probe's own */
#define PR_CW_IN 38       /* in: x87 control word during the call */
#define PR_CW_OUT 40      /* out */
#define PR_SW_BEFORE 42   /* out: x87 status word just before the call */
#define PR_SW_AFTER 44    /* out: and just after it */
#define PR_SET_DF 46      /* in: non-zero sets the direction flag for the call */
#define PR_POP_ST0 48     /* in: non-zero stores and pops ST0 after the call */
#define PR_ST0 52         /* out: ST0 as x87 extended, 10 bytes */
#define PR_XMM6 64        /* in and out */
#define PR_XMM7 80        /* in and out */
#define PR_SIZE 96

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>

struct Probe {
  uint32_t ebx, esi, edi, ebp, eax;
  uint32_t esp_before, esp_after, eflags;
  uint32_t frame;
  uint16_t cw_saved, cw_in, cw_out, sw_before, sw_after, set_df, pop_st0, pad0;
  long double st0;  // 12 bytes in the i386 ABI, 10 used
  uint8_t xmm6[16], xmm7[16];
};
static_assert(offsetof(Probe, eax) == PR_EAX);
static_assert(offsetof(Probe, esp_before) == PR_ESP_BEFORE);
static_assert(offsetof(Probe, frame) == PR_FRAME);
static_assert(offsetof(Probe, cw_in) == PR_CW_IN);
static_assert(offsetof(Probe, sw_after) == PR_SW_AFTER);
static_assert(offsetof(Probe, pop_st0) == PR_POP_ST0);
static_assert(offsetof(Probe, st0) == PR_ST0);
static_assert(offsetof(Probe, xmm6) == PR_XMM6);
static_assert(offsetof(Probe, xmm7) == PR_XMM7);
static_assert(sizeof(Probe) == PR_SIZE);

// Pushes args[nargs-1] .. args[0] (args[0] ends at the lowest address),
// loads EBX, ESI, EDI, EBP, XMM6, XMM7, the x87 control word and the
// direction flag from *p, calls fn, and records what it left in *p.
extern "C" void probe_call(const void* fn, const uint32_t* args, int nargs,
                           Probe* p);
#endif

#endif
