// A marker list as a stranger's file, read with and without a metre map.
#include "core/calls/MarkerCsv.h"

#include <cstdint>
#include <string_view>

// Results are dropped: the harness only looks for crashes and hangs. Null data becomes an empty
// text.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace corvantix;
    const std::string_view text (reinterpret_cast<const char*> (data), data == nullptr ? 0 : size);
    // Includes two changes only 0.25 apart and a 0/0 signature, which offers a zero divisor.
    const timing::TimeSignatureMap map { { 0.0, { 4, 4 } }, { 8.0, { 3, 4 } }, { 8.25, { 7, 8 } }, { 40.0, { 0, 0 } } };
    (void) song::readMarkerList (text, 120.0, { 4, 4 }, {});
    (void) song::readMarkerList (text, 97.3, { 6, 8 }, map);
    (void) song::readMarkerList (text, 1e-300, { 4, 4 }, map);
    // Counting bars one by one would never reach 1e300.
    const timing::TimeSignatureMap farChange { { 0.0, { 4, 4 } }, { 1e300, { 3, 4 } } };
    (void) song::readMarkerList (text, 120.0, { 4, 4 }, farChange);
    return 0;
}
