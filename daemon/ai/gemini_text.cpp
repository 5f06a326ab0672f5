// The model's text in a Gemini interactions reply. Replies carry the text in
// one of several places (a top-level text, steps, outputs, or the older
// candidates form); the first place that holds text wins.

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ai/complete.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "store/json_fields.hpp"

namespace wardlet::ai {
namespace {

using Json = base::OrderedJson;

// Limit on how much of the reply an empty-response error quotes; the ellipsis comes on top of it.
constexpr std::size_t kQuotedBodyBytes = 240;

// The texts of a list of typed blocks; none when content is not such a list.
std::optional<std::vector<std::string>> blockTexts(const Json& content) {
    // No value, as opposed to an empty list, tells contentTexts to try the plain string form.
    if (!content.is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& block : content) {
        if (block.is_null()) continue;
        std::string type, text;
        // One block of the wrong shape voids the whole list, including texts already gathered: a
        // text block "a" followed by the number 1 gives none, not "a".
        if (!store::Fields(block, "block").Text("type", type).Text("text", text).Done()) return std::nullopt;
        if (type != "thought" && !base::trim(text).empty()) texts.emplace_back(base::trim(text));
    }
    return texts;
}

// "content" is free-form: a list of typed blocks, or a plain string.
void contentTexts(const Json* content, std::vector<std::string>& out) {
    // The pointer is null when the member is absent, and the value is null when the reply says so;
    // both add nothing.
    if (content == nullptr || content->is_null()) return;
    if (auto texts = blockTexts(*content)) {
        out.insert(out.end(), texts->begin(), texts->end());
    } else if (content->is_string()) {
        auto t = base::trim(content->get_ref<const std::string&>());
        if (!t.empty()) out.emplace_back(t);
    }
}

// The result points into obj and is null only for an absent key; a JSON null still gives a
// pointer, so callers test for both.
const Json* member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// The two pointers refer to the parsed reply and own nothing, so an Entry must not outlive that
// document.
struct Entry {
    std::string type;
    std::string text;
    const Json* content = nullptr;
    const Json* modelOutput = nullptr;  // steps only; an object or null
};

// A step or an output: typed members checked, "content" kept raw.
Result<Entry> entry(const Json& item, const char* what) {
    Entry p;
    // A null item gives an empty Entry, which adds no text later on.
    if (item.is_null()) return p;
    auto read = store::Fields(item, what).Text("type", p.type).Text("text", p.text).Done();
    if (!read) return fail(read.error());
    p.content = member(item, "content");
    p.modelOutput = member(item, "model_output");
    // Stricter than "content": a model_output of another type fails the whole reply, while content
    // of an odd shape merely gives no text.
    if (p.modelOutput && !p.modelOutput->is_null() && !p.modelOutput->is_object()) {
        return fail(fmt::format("{}: \"model_output\" must be an object", what));
    }
    return p;
}

// Returns the text of the first part of this one candidate. The other parts are read too, so a
// wrong type in them is still an error, but their text is not used: parts " cand " and "x" give "
// cand ", which the caller trims.
Result<std::string> firstCandidateText(const Json& c) {
    std::optional<std::vector<std::string>> parts;
    auto partsOf = [&](const Json& content) -> Result<std::vector<std::string>> {
        std::vector<std::string> texts;
        auto read = store::Fields(content, "candidate content")
                        .Each("parts", texts,
                              [](const Json& part) -> Result<std::string> {
                                  std::string t;
                                  if (part.is_null()) return t;
                                  return store::Fields(part, "part").Text("text", t).Done(std::move(t));
                              })
                        .Done();
        if (!read) return fail(read.error());
        return texts;
    };
    auto read = store::Fields(c, "candidate").Object("content", parts, partsOf).Done();
    if (!read) return fail(read.error());
    // Content that is absent or has no parts is not an error, just an empty text.
    if (!parts || parts->empty()) return std::string();
    return parts->front();
}

std::string joinLines(const std::vector<std::string>& found) {
    std::string out;
    for (const auto& p : found) {
        // The callers collect only non-blank texts, so an empty out means the first line and no
        // newline is needed.
        if (!out.empty()) out += '\n';
        out += p;
    }
    return out;
}

// Steps are ruled out by type instead of let in by type, so a step with an unknown or missing type
// still counts as part of the answer.
bool skippedStep(std::string_view type) {
    static constexpr std::array<std::string_view, 5> kSkipped{"thought", "user_input", "system_input",
                                                             "function_call", "function_result"};
    for (auto s : kSkipped)
        if (type == s) return true;
    return false;
}

}  // namespace

// Reads and type-checks the known members first, then looks for text in the order output_text,
// steps, outputs, candidates. A malformed later member therefore fails the reply even when
// output_text is good. Sources are not mixed: outputs are looked at only when the steps gave
// nothing.
Result<std::string> extractGeminiText(std::string_view body) {
    auto j = base::parseOrderedJson(body);
    if (!j) return fail(Error::wrap("gemini decode", j.error()));

    std::string status, outputText;
    // These entries point into *j, which has to stay alive and unchanged until the search below is
    // over.
    std::vector<Entry> outputs, steps;
    std::vector<std::string> candidates;
    std::optional<std::string> error;
    auto read = store::Fields(*j, "reply")
                    .Text("status", status)
                    .Text("output_text", outputText)
                    .Each("outputs", outputs, [](const Json& o) { return entry(o, "output"); })
                    .Each("steps", steps, [](const Json& s) { return entry(s, "step"); })
                    .Each("candidates", candidates,
                          [](const Json& c) -> Result<std::string> {
                              // A null candidate keeps its place as an empty text, so the front of
                              // the list is still the reply's first candidate.
                              if (c.is_null()) return std::string();
                              return firstCandidateText(c);
                          })
                    .Object("error", error,
                            [](const Json& e) -> Result<std::string> {
                                std::string m;
                                return store::Fields(e, "error").Text("message", m).Done(std::move(m));
                            })
                    .Done();
    if (!read) return fail(Error::wrap("gemini decode", read.error()));
    // A reported error beats any text in the same reply. An error object without a message does
    // not stop the search.
    if (error && !error->empty()) return fail("gemini: " + *error);

    if (auto t = base::trim(outputText); !t.empty()) return std::string(t);

    std::vector<std::string> found;
    for (const auto& s : steps) {
        if (skippedStep(s.type)) continue;
        // One step can add text from three places, in this order: its own text, its content, and
        // the content of its model_output. With text " a " and content " b " the result is "a", a
        // newline and "b".
        if (auto t = base::trim(s.text); !t.empty()) found.emplace_back(t);
        contentTexts(s.content, found);
        if (s.modelOutput && s.modelOutput->is_object()) contentTexts(member(*s.modelOutput, "content"), found);
    }
    if (!found.empty()) return joinLines(found);

    for (const auto& o : outputs) {
        if (o.type == "thought") continue;
        // An output's own text is taken only when its type is "text" or missing, and its content
        // is then not looked at. Other types, such as an image, can add text only through their
        // content.
        if ((o.type.empty() || o.type == "text") && !base::trim(o.text).empty()) {
            found.emplace_back(base::trim(o.text));
        } else {
            contentTexts(o.content, found);
        }
    }
    if (!found.empty()) return joinLines(found);

    if (!candidates.empty()) {
        // Only the first candidate counts; a blank one leads on to the error below.
        if (auto t = base::trim(candidates.front()); !t.empty()) return std::string(t);
    }

    // Nothing held text, so the error quotes the start of the body: 300 trimmed bytes are shown as
    // the first 240 and an ellipsis.
    std::string shown(base::trim(body));
    if (shown.size() > kQuotedBodyBytes) shown = shown.substr(0, kQuotedBodyBytes) + "\u2026";
    if (!status.empty()) {
        return fail(fmt::format("gemini returned an empty response (status={}): {}", status, base::quote(shown)));
    }
    return fail(fmt::format("gemini returned an empty response: {}", base::quote(shown)));
}

}  // namespace wardlet::ai
