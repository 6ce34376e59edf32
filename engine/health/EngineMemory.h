#pragma once

#include "engine/health/MemoryBreakdown.h"
#include "engine/loading/Preloader.h"
#include "engine/loading/TrackGains.h"
#include "engine/pads/PadSlots.h"
#include "engine/output/GroupBus.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace corvantix::health
{
/** The song's tracks, the pads' ring and the parked next song, by kind; the other kinds stay 0. */
MemoryBreakdown memoriaRetenida (const corvantix::loading::MezcladorDePistas::TrackMap& tracks, const corvantix::pads::PadSlots* pads,
                                 const corvantix::loading::PreloadedSession* preloaded);
/** (bus id, tempo ratio) of every bus with a real-time stretch stage, in bus order. */
std::vector<std::pair<juce::String, float>> ratiosDeLosBuses (const std::map<juce::String, std::unique_ptr<GroupBus>>& buses);
}
