/*
 * Checks the numbers of a page message against the domain each one is allowed, and throws on the
 * first that falls outside. A constant table lists, per action, the paths of the fields to look
 * at; a recursive walk takes a path apart one key at a time while descending into the message. The
 * message is only read, and nothing is kept between calls. An action without a row passes
 * unchecked, as does a field that the message leaves out.
 */
#include "bridge/PageNumberDomains.h"

#include "platform/json/NumberDomains.h"

#include <string_view>

namespace corvantix::bridge
{
namespace
{
using namespace corvantix::json;

/** Seconds that are lengths or offsets and never lie before the song. */
constexpr NumberDomain lengthSeconds { "segundos", 0, 86400, false };
/** The window an offset measurement reads from each file: ten minutes of audio per stem. */
constexpr NumberDomain measureWindows { "segundos", 0, 600, false };
/** A stem's gain in a measured mix: a negative one turns its phase. */
constexpr NumberDomain mixGains { "ganancia", -16, 16, false };
/** A pad's length in samples: a day at 192 kHz. */
constexpr NumberDomain sampleCounts { "muestras", 0, 86400.0 * 192000.0, false };

/** A key that may hold -1 or 0 for "not given" (the handler's own refusal then logs it). */
enum class Unset { no, allowed };

// Refers to its domain without owning it, so a row needs a domain that outlives the table, as the
// constants above do. The path serves twice: to find the value and to name the field in the
// refusal.
struct Field
{
    const char* path;   // "a.b" into objects, "a[].b" over an array's elements
    const NumberDomain& domain;
    Unset unset = Unset::no;
};

struct ActionFields
{
    const char* action;
    // The list only refers to an array held elsewhere. Braces in the table below give that array
    // the table's own lifetime; an entry copied out of a local table would point at a dead one.
    std::initializer_list<Field> fields;
};

constexpr auto U = Unset::allowed;

// The count's own fields, wherever a count is described.
#define CX_COUNT_FIELDS(prefix)                                                                                           \
    Field { prefix "bpm", tempoBpm, U }, Field { prefix "numerator", metreParts, U }, Field { prefix "denominator", metreParts, U }, \
        Field { prefix "countInBars", barCounts, U }

// Matching is by spelling alone: a path that fits no key of the message is skipped in silence, so
// a renamed key loses its check until its row follows. The macro joins its prefix to each name as
// adjacent literals, which is why a prefix is empty or ends in a dot: "countIn.prelude." gives
// "countIn.prelude.bpm" and three more. Order within a row decides which of several bad numbers is
// reported.
const ActionFields actions[] = {
    { "START_COUNT_IN", { CX_COUNT_FIELDS (""), { "clickGain", linearGains, U }, { "voiceGain", linearGains, U }, { "countAccentDb", decibels },
                          { "countQuarterDb", decibels }, { "countEighthDb", decibels }, { "countSixteenthDb", decibels } } },
    { "START_COUNT_REGION_VOICE", { CX_COUNT_FIELDS (""), { "regionStartSec", songSeconds }, { "regionEndSec", songSeconds },
                                    { "voiceDelaySec", songSeconds }, { "voiceSpanSec", songSeconds } } },
    { "SET_COUNT_JUMP_TEMPO", { CX_COUNT_FIELDS (""), { "truncateSec", songSeconds } } },
    { "SET_TIME_SIGNATURE", { { "numerator", metreParts, U }, { "denominator", metreParts, U } } },
    { "SET_TIME_SIGNATURE_MAP", { { "map[].time", songSeconds }, { "map[].numerator", metreParts, U }, { "map[].denominator", metreParts, U } } },
    { "START_CLICK_SECTION", { { "bpm", tempoBpm, U }, { "numerator", metreParts, U }, { "denominator", metreParts, U }, { "bars", barCounts, U },
                               { "rampaDesdeBpm", tempoBpm, U }, { "rampaHastaBpm", tempoBpm, U } } },
    { "SET_CLICK_NEXT_ES_CLICK", { { "nextBpm", tempoBpm, U }, { "nextNumerator", metreParts, U }, { "nextDenominator", metreParts, U },
                                   { "nextBars", barCounts, U }, { "nextRampaDesdeBpm", tempoBpm, U }, { "nextRampaHastaBpm", tempoBpm, U } } },
    { "TRANSPORT_CONTROL", { { "countInBpm", tempoBpm, U }, { "countInNumerator", metreParts, U }, { "countInDenominator", metreParts, U },
                             { "countInBars", barCounts, U }, { "countInTruncateSec", songSeconds }, { "countInStartOffsetSec", songSeconds } } },
    { "LOAD_SONG", { { "numBars", barCounts }, { "stretchSemitones", semitoneShifts }, { "tracks[].volume", decibels },
                     { "tracks[].nivelacionDb", decibels } } },
    { "PRELOAD_SONG", { { "numBars", barCounts }, { "stretchSemitones", semitoneShifts }, { "countOverlay.startSec", songSeconds },
                        { "countOverlay.endSec", songSeconds }, { "tracks[].volume", decibels }, { "tracks[].nivelacionDb", decibels },
                        { "tracks[].overlayVolumeDb", decibels } } },
    { "PRECACHE_WAVEFORM", { { "numBars", barCounts } } },
    { "ACTIVATE_PRELOADED", { { "countInBpm", tempoBpm, U }, { "countInNumerator", metreParts, U }, { "countInDenominator", metreParts, U },
                              { "countInBars", barCounts, U }, { "countInMusicLeadSec", songSeconds }, { "countClickVolumeDb", decibels },
                              { "countGuideVolumeDb", decibels }, { "countAccentDb", decibels }, { "countQuarterDb", decibels },
                              { "countEighthDb", decibels }, { "countSixteenthDb", decibels } } },
    { "UPDATE_METRONOME", { { "volume", decibels }, { "accentVol", decibels }, { "quarterVol", decibels }, { "eighthVol", decibels },
                            { "sixteenthVol", decibels } } },
    { "SET_TRACK_VOLUME", { { "volume", decibels } } },
    { "SET_MASTER_VOLUME", { { "volume", decibels } } },
    { "SET_BUS_VOLUME", { { "volume", decibels } } },
    { "SET_GUIDE_VOLUME", { { "volume", decibels } } },
    { "SET_NIVELACION_DE_CANCION", { { "db", decibels } } },
    { "BATCH_MIX_STATE", { { "tracks[].volume", decibels }, { "guide.volume", decibels }, { "metronome.volume", decibels }, { "master.volume", decibels } } },
    { "UPDATE_PAD", { { "volume", decibels }, { "fadeTime", lengthSeconds } } },
    { "UPDATE_PAD2", { { "volume", decibels }, { "fadeTime", lengthSeconds } } },
    { "GC_STRETCH_CACHE", { { "maxTotalBytes", byteBudgets } } },
    { "SAVE_AND_TRANSCODE_FROM_PATH", { { "trimStartSec", lengthSeconds }, { "trimEndSec", lengthSeconds }, { "fadeMs", songMilliseconds } } },
    { "MEASURE_TIMELINE_OFFSET", { { "windowSeconds", measureWindows } } },
    { "MEASURE_MIX_LOUDNESS", { { "stems[].gain", mixGains } } },
    { "PAD_AUDIO_FILE", { { "targetSamples", sampleCounts } } },
    { "EXPORT_MIX", { { "sourceStartTimeSec", songSeconds }, { "sourceEndTimeSec", songSeconds },
                      { "renderPlan[].sourceStart", songSeconds }, { "renderPlan[].sourceEnd", songSeconds },
                      { "renderPlan[].durationSec", songSeconds }, CX_COUNT_FIELDS ("renderPlan[]."), { "renderPlan[].bars", barCounts, U },
                      { "renderPlan[].rampaDesdeBpm", tempoBpm, U }, { "renderPlan[].rampaHastaBpm", tempoBpm, U },
                      CX_COUNT_FIELDS ("renderPlan[].frenteDeCuenta."), { "renderPlan[].frenteDeCuenta.truncateSec", songSeconds },
                      CX_COUNT_FIELDS ("countIn.prelude."), { "countIn.prelude.truncateSec", songSeconds },
                      { "countIn.prelude.preludeGapSeconds", songSeconds }, { "countIn.prelude.adelantoSec", songSeconds },
                      CX_COUNT_FIELDS ("countIn.regionVoice."), { "countIn.regionVoice.regionStartSec", songSeconds },
                      { "countIn.regionVoice.regionEndSec", songSeconds }, { "countIn.regionVoice.voiceDelaySec", songSeconds },
                      { "countIn.regionVoice.voiceSpanSec", songSeconds }, CX_COUNT_FIELDS ("countIn.cuentaSobreLaRegion."),
                      { "countIn.cuentaSobreLaRegion.regionStartSec", songSeconds }, { "countIn.cuentaSobreLaRegion.duracionSec", songSeconds } } },
};
#undef CX_COUNT_FIELDS

// Takes the first key off the path, looks it up and hands the rest to itself. For
// "tracks[].volume" the head is "tracks[]", the name "tracks", and each element is then checked
// with "volume". Recursion depth follows the table's path, not the nesting of the message.
void check (const juce::var& value, std::string_view path, const Field& field)
{
    // Without a dot, find gives npos and substr takes the whole path, so the last key needs no
    // case of its own.
    const auto dot = path.find ('.');
    const auto head = path.substr (0, dot);
    const bool overArray = head.size() > 2 && head.substr (head.size() - 2) == "[]";
    const auto name = juce::String (std::string (overArray ? head.substr (0, head.size() - 2) : head));
    // Also ends the walk at anything that is not an object, such as a plain number among an
    // array's elements.
    if (! value.isObject() || ! value.hasProperty (juce::Identifier (name)))
        return;
    const auto member = value.getProperty (juce::Identifier (name), {});
    if (overArray)
    {
        if (const auto* items = member.getArray(); items != nullptr && dot != std::string_view::npos)
            for (const auto& item : *items)
                check (item, path.substr (dot + 1), field);
        return;
    }
    if (dot != std::string_view::npos)
    {
        check (member, path.substr (dot + 1), field);
        return;
    }
    // The fallback is NaN, not 0: NaN equals neither 0 nor -1, so it cannot pass for "not given"
    // below and goes on to the domain test.
    const double number = toDouble (member, std::numeric_limits<double>::quiet_NaN());
    // Must come before the domain test, which may exclude both values. The match is exact: a "bpm"
    // of -1 passes, while -0.5 is still judged by its domain.
    if (field.unset == Unset::allowed && (number == 0.0 || number == -1.0))
        return;
    // The field's full path is reported, not the remainder left at this depth; it does not say
    // which array element failed.
    if (! withinDomain (number, field.domain))
        throw NumberOutsideItsDomain (field.path, member, field.domain);
}
} // namespace

void refuseNumbersOutsideTheirDomains (const juce::String& action, const juce::var& message)
{
    for (const auto& a : actions)
        if (action == a.action)
            for (const auto& f : a.fields)
                check (message, f.path, f);
}
} // namespace corvantix::bridge
