// The code templates that the kernel lays into compiled code, with their
// sizes and the offsets other words look at. ?lit, (does), then, ;; and the
// tests take their numbers from here.
#pragma once

#include <cstdint>

namespace templates {

// compile: E8 rel32, a call; ;; turns the E8 into E9, a jump to the same
// target. rel32 counts from the end of the instruction.
constexpr uint8_t kCall = 0xE8, kJump = 0xE9, kReturn = 0xC3, kNop = 0x90;
constexpr uint32_t kCallSize = 5;
constexpr uint32_t kRel = 1;  // offset of rel32 in the call

// The compiled push (mov [esi-4],eax; lea esi,[esi-4]) and pop (lodsd).
constexpr uint8_t kPush[6] = {0x89, 0x46, 0xFC, 0x8D, 0x76, 0xFC};
constexpr uint8_t kPop = 0xAD;

// literal: the compiled push, then C7 C0 imm32 (mov eax, n).
//   +0 89 46 FC 8D 76 FC   +6 C7 C0   +8 n
constexpr uint8_t kLiteral[8] = {0x89, 0x46, 0xFC, 0x8D, 0x76, 0xFC, 0xC7, 0xC0};
constexpr uint32_t kLiteralSize = 12;
constexpr uint32_t kLiteralMov = 6;    // offset of C7 C0
constexpr uint32_t kLiteralValue = 8;  // offset of n
constexpr uint16_t kMovEaxImm = 0xC0C7;  // C7 C0 read as a little-endian word

// if: 85 C0 AD 74 00 (test eax,eax; lodsd; jz). if leaves the address after
// it; the jz displacement is the byte just before that address.
constexpr uint8_t kIf[5] = {0x85, 0xC0, 0xAD, 0x74, 0x00};
constexpr uint32_t kBranchBack = 1;  // the displacement, counted back from if's address
constexpr int32_t kBranchReach = 127;

// A created word: a call of (dovar), then its data at xt + kCallSize.
// does> lays a call of (does) at D0 and one of (dodoes) at D0 + kCallSize;
// the child code follows at D0 + 2 * kCallSize.
constexpr uint32_t kData = kCallSize;

// Little-endian word and cell of a template's bytes, for laying them with
// one store.
constexpr uint32_t cell_at(const uint8_t* b, uint32_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

}  // namespace templates
