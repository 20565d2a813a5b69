/* Layout of varistep's generator record: byte offsets from its start.
 * Shared by the assembly (which lays the record and checks every offset
 * against these) and by the tests, which read the record in a static build.
 *
 *    0  lower mask        0x7FFFFFFF
 *    4  upper mask        0x80000000
 *    8  matrix constant   0x9908B0DF
 *   12  prepared TRandom  double, 1 + a * 2^-32
 *   20  prepared TRandom2 double
 *   28  prepared TRandom3 x87 extended: significand 28..35, sign+exponent 36..37
 *   38  primed flags      bit 0 TRandom, bit 1 TRandom2, bit 2 TRandom3
 *   39  level             instruction-set level, 0 until detected
 *   40  one               single-precision 1.0
 *   48  tempering mask B  4 lanes                       16-byte aligned
 *   64  tempering mask C  4 lanes                       16-byte aligned
 *   80  output buffer     4 tempered words              16-byte aligned
 *   96  buffer position   byte offset 0..12, 16 = empty
 *  100  state index       byte offset into the state, 2496 = all used
 *  112  low wrap area     words -4..-1                  16-byte aligned
 *  128  state             624 words                     16-byte aligned
 * 2624  high wrap area    words 624..627
 */
#ifndef VARISTEP_STATE_H
#define VARISTEP_STATE_H

#define VS_LOWER_MASK 0
#define VS_UPPER_MASK 4
#define VS_MATRIX 8
#define VS_PREP1 12
#define VS_PREP2 20
#define VS_PREP3 28
#define VS_PRIMED 38
#define VS_LEVEL 39
#define VS_ONE 40
#define VS_MASK_B 48
#define VS_MASK_C 64
#define VS_BUFFER 80
#define VS_BUFPOS 96
#define VS_INDEX 100
#define VS_LOW_WRAP 112
#define VS_STATE 128
#define VS_HIGH_WRAP 2624
#define VS_SIZE 2640

#define VS_WORDS 624
#define VS_STATE_BYTES 2496 /* VS_WORDS * 4 */
#define VS_SHIFT 397        /* MT19937's middle distance m */

/* Levels: the four-wide path runs at VS_LEVEL_SSE2 and above. */
#define VS_LEVEL_SSE2 4

#endif
