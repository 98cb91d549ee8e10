/*
 * Tells from the text of a name alone, with no host call, whether its part before the first dot is
 * a device.
 */
#include "pc/dos/drive_devices.h"

#include <array>

#include "pc/dos/drive_names.h"

namespace qim::pc::drive_detail {

DosDevice device_of(std::string_view name) {
  const std::string_view raw = name.substr(0, name.find('.'));
  // Longer names stop here, so b holds every character: "CONSOLE.TXT" gives seven and is no
  // device.
  if (raw.size() != 3 && raw.size() != 4) return DosDevice::None;
  std::array<char, 4> b{};
  for (size_t i = 0; i < raw.size() && i < b.size(); ++i) b[i] = upper(raw[i]);
  // Sized by raw, so "con" compares as three characters without b's trailing zero.
  const std::string_view base(b.data(), raw.size());
  if (base == "CON") return DosDevice::Con;
  if (base == "NUL") return DosDevice::Nul;
  if (base == "AUX") return DosDevice::Aux;
  if (base == "PRN") return DosDevice::Prn;
  if (base.size() == 4 && base.starts_with("COM") && base[3] >= '1' && base[3] <= '4') return DosDevice::Com;
  if (base.size() == 4 && base.starts_with("LPT") && base[3] >= '1' && base[3] <= '3') return DosDevice::Lpt;
  return DosDevice::None;
}

}  // namespace qim::pc::drive_detail
