#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cleans chord sheets pasted from web pages, documents and messages. Each step
// removes or normalises one kind of debris; `sanitize` runs all of them in order and
// reports which ones changed the text. Every byte sequence is accepted.
namespace corvantix::chord_import::sanitizer
{
    struct SanitizationReport
    {
        std::string text;
        std::vector<std::string> applied;  // names of the steps that changed the text, in order
    };

    SanitizationReport sanitize (std::string_view text);

    // Each step sets *changed to true when it changed something, never to false.
    std::string normalize_line_endings (std::string_view text, bool* changed = nullptr);
    std::string strip_zero_width_chars (std::string_view text, bool* changed = nullptr);
    std::string strip_bidi_overrides (std::string_view text, bool* changed = nullptr);
    std::string strip_soft_hyphens (std::string_view text, bool* changed = nullptr);
    std::string normalize_unicode_nfc_lite (std::string_view text, bool* changed = nullptr);
    std::string normalize_fullwidth_to_ascii (std::string_view text, bool* changed = nullptr);
    std::string normalize_nbsp_to_space (std::string_view text, bool* changed = nullptr);
    std::string normalize_homoglyphs (std::string_view text, bool* changed = nullptr);
    std::string strip_watermarks (std::string_view text, bool* changed = nullptr);
    std::string strip_invisible_filler (std::string_view text, bool* changed = nullptr);
    std::string trim_trailing_whitespace_per_line (std::string_view text, bool* changed = nullptr);

    /** Reads one code point at pos and advances it; an ill-formed byte reads as its own value. */
    char32_t readUtf8 (std::string_view text, std::size_t& pos);
    /** Every sequence complete and in its shortest form: decoding and encoding again
        gives the same bytes, with this reader or the chart-row reader. */
    bool is_shortest_form_utf8 (std::string_view text);
    void appendUtf8 (std::string& text, char32_t codePoint);

    /** Two-pass repair of a chord line padded with runs of "a". */
    std::string healCorruptedChordLine (std::string_view line);
}
