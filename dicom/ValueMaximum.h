// The longest value each text value representation allows, counted in characters as the standard
// counts them; a person name allows that many in each of its component groups.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The text cut to the maximum of `vr` (a person name group by group), whole when the VR has no
// maximum (UC, UR, UT); nothing when `vr` is no text VR.
std::optional<std::string> CutToVRMaximum(std::string_view text, std::string_view vr);
