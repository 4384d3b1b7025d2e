// Source probing (module scanserver): the selected source's largest scan area, its X
// resolutions and its WIA kind. Main thread only, like every TWAIN call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace twain {
class TwainComponent;
}

namespace scanserver {

// The candidates when a source reports its X resolutions as a range, in this order.
inline constexpr std::array<int, 10> StandardResolutions = {75,  100,  150,  200,  300,
                                                            600, 1200, 2400, 4800, 9600};

// Opens the source at SelectedSource, reads its sizes (in its unit at opening), sets inches,
// collects its X resolutions and its WIA kind, and closes it again on every path. Stores the
// sizes, SourceProductName and ResolutionList under ScanJobLock. Passes on the error of a
// resolution range that cannot be evaluated; nothing happens with no source selected.
void LoadSourceParameters(twain::TwainComponent& Twain1);

// Appends the values of Capability of the selected (open) source to List: the whole part of
// each item of an array, enumeration or one-value, or the standard resolutions on the grid of
// a range. False when the values could not be read. Range texts are read with StrToFloat,
// whose errors, and those of the division, pass on.
bool AppendCapabilityValues(twain::TwainComponent& Twain1, std::uint16_t Capability,
                            std::vector<std::string>& List);

// WiaKind from the selected source's ProductFamily + ProductName: 1 when "WIA" occurs,
// 2 when "HP" occurs as well, else 0 (ASCII letters compared without regard to case).
void DetectWiaKind(twain::TwainComponent& Twain1);

}  // namespace scanserver
