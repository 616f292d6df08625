/*
 * Formats the start block and the stop line, flushing each at once.
 */
#include "host/service/banner.h"

namespace tavorin {

void Banner::print(std::FILE* out) const {
    std::size_t width = 0;
    for (const auto& [label, value] : lines) width = std::max(width, label.size());
    for (const auto& [label, value] : lines) {
        // One more than the longest label, for the colon: with "web debugger" (12) the field is 13
        // wide and the values line up.
        std::fprintf(out, "tavorin-plc: %-*s  %s\n", static_cast<int>(width + 1),
                     (label + ":").c_str(), value.c_str());
    }
    std::fflush(out);
}

void Summary::print(std::FILE* out) const {
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
    std::fprintf(out, "tavorin-plc: stopped: %s\n", text.c_str());
    std::fflush(out);
}

}  // namespace tavorin
