// The register set of the virtual PC's CPU as an interrupt call sees it.
//
// The programs of the suite run as host code, so there is no instruction stream: what a real CPU keeps in
// its registers across an INT is kept here. CS:IP names the far address of the callback that is running
// (handlers find their own segment through it), SS:SP the stack in emulated RAM.
#pragma once

#include <cstdint>

namespace qim::pc {

inline constexpr uint16_t kFlagCarry = 0x0001;
inline constexpr uint16_t kFlagZero = 0x0040;
inline constexpr uint16_t kFlagTrap = 0x0100;
inline constexpr uint16_t kFlagInterrupt = 0x0200;
inline constexpr uint16_t kFlagsReserved = 0x0002;  // bit 1 always reads as 1 on an 8086

struct FarPtr {
  uint16_t seg{0};
  uint16_t off{0};

  constexpr uint32_t linear() const { return ((uint32_t{seg} << 4) + off) & 0xFFFFF; }
  constexpr bool operator==(const FarPtr&) const = default;
  // The dword form in which the vector table and the resident state record store a far pointer.
  constexpr uint32_t dword() const { return (uint32_t{seg} << 16) | off; }
  static constexpr FarPtr from_dword(uint32_t v) {
    return FarPtr{static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)};
  }
};

struct Regs {
  uint16_t ax{0}, bx{0}, cx{0}, dx{0};
  uint16_t si{0}, di{0}, bp{0}, sp{0};
  uint16_t cs{0}, ip{0}, ds{0}, es{0}, ss{0};
  uint16_t flags{kFlagInterrupt | kFlagsReserved};

  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
  void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }

  bool flag(uint16_t f) const { return (flags & f) != 0; }
  void set_flag(uint16_t f, bool on) { flags = static_cast<uint16_t>(on ? (flags | f) : (flags & ~f)); }
  bool carry() const { return flag(kFlagCarry); }
  void set_carry(bool on) { set_flag(kFlagCarry, on); }
  bool zero() const { return flag(kFlagZero); }
  void set_zero(bool on) { set_flag(kFlagZero, on); }
  bool interrupts() const { return flag(kFlagInterrupt); }

  FarPtr es_bx() const { return {es, bx}; }
  FarPtr ds_dx() const { return {ds, dx}; }
  FarPtr es_dx() const { return {es, dx}; }
  FarPtr ds_si() const { return {ds, si}; }
  FarPtr es_di() const { return {es, di}; }
};

}  // namespace qim::pc
