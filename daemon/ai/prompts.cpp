/*
 * Holds the model's fixed prompts and the two helpers that make its free-form replies usable. The
 * prompts ask for bare JSON, but extractJSON still cuts a reply down to its outer braces, and
 * normalizeEnum forces a field's text into a known set. Including the header matters for linkage:
 * its extern declarations are what let these const views be seen from other source files.
 */
#include "ai/prompts.hpp"

#include "base/strings.hpp"

namespace wardlet::ai {

// Adjacent literals join into one text. The category line is split over two literals with no
// newline between them, and the last line ends without one. The test compares the whole text, so a
// change here needs the same change there.
const std::string_view kExplainSystemPrompt =
    "You are a concise DNS security & privacy analyst for a network ad/threat wardlet.\n"
    "Respond ONLY with valid JSON matching this exact schema (no markdown, no extra text):\n"
    "{\n"
    "  \"summary\": \"1-2 plain sentences explaining what this domain is used for\",\n"
    "  \"vendor\": \"owning company or organization, or Unknown\",\n"
    "  \"category\": \"one of: Essential, CDN, Analytics & Telemetry, Advertising, Social, Streaming, Gaming, "
    "Malware/C2, Phishing, Unknown\",\n"
    "  \"risk_level\": \"one of: safe, tracker, suspicious, malicious\",\n"
    "  \"breakage_risk\": \"one of: low, medium, high\",\n"
    "  \"breakage_note\": \"brief note on what breaks if blocked, or Safe to block\",\n"
    "  \"recommended_action\": \"one of: allow, block, monitor\",\n"
    "  \"confidence\": 85\n"
    "}";

// The braces and quotes show the model the shape of the answer; a "|" or "one of" list names the
// values a field may take.
const std::string_view kDigestSystemPrompt =
    "You are a concise home/office network DNS security advisor.\n"
    "Analyze the anonymized DNS summary JSON and respond ONLY with valid JSON matching:\n"
    "{\n"
    "  \"headline\": \"one crisp sentence summarizing network health\",\n"
    "  \"risk_posture\": \"one of: low, moderate, elevated, high\",\n"
    "  \"highlights\": [\"3 to 5 concise bullet observations\"],\n"
    "  \"recommendations\": [\n"
    "    {\"title\": \"short action title\", \"description\": \"why it matters\", \"action\": \"block|allow|review\", "
    "\"domain\": \"optional domain\"}\n"
    "  ]\n"
    "}";

const std::string_view kHealthSystemPrompt = "Return JSON only: {\"status\":\"ok\"}";
const std::string_view kHealthUserPrompt = "Health check. Respond with {\"status\":\"ok\"}.";

// Nothing is parsed here, so the result may still be invalid JSON. Searching for the last "}"
// keeps nested objects whole: {"a":1} has open 0 and close 6, which gives 7 characters. Two
// separate objects come back as one span with the text between them.
std::string extractJSON(std::string_view text) {
    std::string_view t = base::trim(text);
    std::size_t open = t.find('{');
    std::size_t close = t.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::string(t);
    return std::string(t.substr(open, close - open + 1));
}

// Only value is lower-cased, so an allowed entry with capitals can never match. The fallback is
// returned as given and need not be in allowed.
std::string normalizeEnum(std::string_view value, std::string_view fallback,
                          std::initializer_list<std::string_view> allowed) {
    std::string v = base::toLower(base::trim(value));
    for (auto a : allowed)
        if (v == a) return v;
    return std::string(fallback);
}

}  // namespace wardlet::ai
