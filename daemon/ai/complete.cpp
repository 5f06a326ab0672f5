/*
 * Turns one system prompt and one user prompt into a request for the chosen provider and the reply
 * into trimmed text or an error. Complete normalises the settings, packs them into a Call and
 * hands it to dispatch, which picks the provider function. Each of those builds its own JSON body,
 * sends it through postJSON and reads the answer, Gemini's through extractGeminiText and the
 * others' through decode and store::Fields. Nothing is kept between calls. Errors from dispatch
 * pass back through Complete, which redacts the key from their text.
 */
#include "ai/complete.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "store/json_fields.hpp"

namespace wardlet::ai {
namespace {

using Json = base::OrderedJson;
using Headers = std::vector<std::pair<std::string, std::string>>;

// What every provider function gets; settings are normalised.
struct Call {
    // Holds only references and views, so a Call must not outlive the Complete call that builds
    // it.
    const Context& ctx;
    HttpPostClient& http;
    std::string_view system;
    std::string_view user;
    const ProviderConfig& cfg;
};

// Counted in bytes, after trimming and redaction.
constexpr std::size_t kErrorBodyBytes = 300;

// text with every occurrence of secret replaced.
std::string redact(std::string text, std::string_view secret) {
    // An empty secret is found at every position, so without this return the loop would never end.
    if (secret.empty()) return text;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), "[redacted]");
    }
    return text;
}

// POSTs body as JSON; the reply body of a 2xx answer, else "HTTP <status>:
// <start of the body>". secret is kept out of that text.
Result<std::string> postJSON(const Call& call, const std::string& url, const Json& body, const Headers& extra) {
    PostRequest req;
    req.url = url;
    req.body = base::dumpJson(body);
    req.maxBody = kMaxReplyBytes;
    req.ctx = call.ctx;
    req.headers.emplace_back("Content-Type", "application/json");
    req.headers.insert(req.headers.end(), extra.begin(), extra.end());
    auto reply = call.http.Post(req);
    // Transport errors go up as they are, with no provider prefix.
    if (!reply) return fail(reply.error());
    if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
    // The order matters. Trimming first keeps leading blanks from using up the 300 bytes.
    // Redacting before the cut catches a key that lies across byte 300; cut first, its front part
    // would remain and no longer match the whole key in the later redaction either.
    std::string shown = redact(std::string(base::trim(reply->body)), call.cfg.APIKey);
    return fail(fmt::format("HTTP {}: {}", reply->status, std::string_view(shown).substr(0, kErrorBodyBytes)));
}

// provider becomes the error prefix, as in "openai decode: ...".
Result<Json> decode(std::string_view provider, std::string_view body) {
    auto j = base::parseOrderedJson(body);
    if (!j) return fail(Error::wrap(fmt::format("{} decode", provider), j.error()));
    return j;
}

// An element decoded as Go decodes into a struct: null gives the empty value.
template <class T, class F>
auto orNull(F&& decode) {
    // The returned lambda owns its copy of decode, so it does not depend on the argument staying
    // alive.
    return [decode = std::forward<F>(decode)](const Json& item) -> Result<T> {
        if (item.is_null()) return T{};
        return decode(item);
    };
}

// {"message": text} objects: the message, or empty.
Result<std::string> errorMessage(const Json& j) {
    std::string m;
    // Text fills m before Done's argument is evaluated, so the move takes the filled string.
    return store::Fields(j, "error").Text("message", m).Done(std::move(m));
}

Result<std::string> completeOllama(const Call& call) {
    Json body;
    body["model"] = call.cfg.Model;
    // Without this Ollama streams its answer as many JSON objects; decode needs a single document.
    body["stream"] = false;
    body["messages"] = Json::array({Json{{"role", "system"}, {"content", call.system}},
                                    Json{{"role", "user"}, {"content", call.user}}});
    // No extra headers: a configured key is not sent to Ollama.
    auto raw = postJSON(call, call.cfg.BaseURL + "/api/chat", body, {});
    if (!raw) return fail(raw.error());
    auto j = decode("ollama", *raw);
    if (!j) return fail(j.error());
    std::optional<std::string> content;
    std::string error;
    auto read = store::Fields(*j, "reply")
                    .Object("message", content,
                            [](const Json& m) -> Result<std::string> {
                                std::string c;
                                return store::Fields(m, "message").Text("content", c).Done(std::move(c));
                            })
                    .Text("error", error)
                    .Done();
    // A field of the wrong type gets the same prefix as broken JSON.
    if (!read) return fail(Error::wrap("ollama decode", read.error()));
    // Ollama's error is a plain string, not an object with a message. It is checked first, so it
    // wins over any content.
    if (!error.empty()) return fail("ollama: " + error);
    // A reply without content gives an empty text here, not an error.
    return std::string(base::trim(content.value_or("")));
}

Result<std::string> completeGemini(const Call& call) {
    // The key is already normalised, so one of blanks only arrives here empty.
    if (call.cfg.APIKey.empty()) return fail("gemini requires an API key");
    Json body;
    body["model"] = call.cfg.Model;
    body["input"] = call.user;
    body["store"] = false;
    // A blank prompt leaves the field out. Otherwise the untrimmed prompt is sent.
    if (!base::trim(call.system).empty()) body["system_instruction"] = call.system;
    auto raw = postJSON(call, call.cfg.BaseURL + "/v1beta/interactions", body, {{"x-goog-api-key", call.cfg.APIKey}});
    if (!raw) return fail(raw.error());
    return extractGeminiText(*raw);
}

Result<std::string> completeOpenAI(const Call& call) {
    if (call.cfg.APIKey.empty()) return fail("openai requires an API key");
    Json body;
    body["model"] = call.cfg.Model;
    body["temperature"] = 0.2;
    body["messages"] = Json::array({Json{{"role", "system"}, {"content", call.system}},
                                    Json{{"role", "user"}, {"content", call.user}}});
    auto raw = postJSON(call, call.cfg.BaseURL + "/v1/chat/completions", body,
                        {{"Authorization", "Bearer " + call.cfg.APIKey}});
    if (!raw) return fail(raw.error());
    auto j = decode("openai", *raw);
    if (!j) return fail(j.error());
    // The text of one choice. Its errors carry no provider name, because the caller adds "openai
    // decode" once for the whole reply.
    auto choice = [](const Json& c) -> Result<std::string> {
        std::optional<std::string> content;
        auto read = store::Fields(c, "choice")
                        .Object("message", content,
                                [](const Json& m) -> Result<std::string> {
                                    std::string text;
                                    return store::Fields(m, "message").Text("content", text).Done(std::move(text));
                                })
                        .Done();
        if (!read) return fail(read.error());
        return content.value_or("");
    };
    std::vector<std::string> choices;
    std::optional<std::string> error;
    auto read = store::Fields(*j, "reply")
                    .Each("choices", choices, orNull<std::string>(choice))
                    .Object("error", error, errorMessage)
                    .Done();
    if (!read) return fail(Error::wrap("openai decode", read.error()));
    // Checked before the empty test, so that an error reply without choices reports the provider's
    // own reason.
    if (error && !error->empty()) return fail("openai: " + *error);
    // Only a list with no elements is an error. For [null], orNull yields one empty string, and
    // the result is an empty text.
    if (choices.empty()) return fail("openai returned an empty response");
    return std::string(base::trim(choices.front()));
}

Result<std::string> completeAnthropic(const Call& call) {
    if (call.cfg.APIKey.empty()) return fail("anthropic requires an API key");
    Json body;
    body["model"] = call.cfg.Model;
    // The Messages API demands this field; it also limits the length of the answer.
    body["max_tokens"] = 1024;
    body["temperature"] = 0.2;
    // The system prompt is a top-level field, since messages in this API take only the user and
    // assistant roles.
    body["system"] = call.system;
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", call.user}}});
    auto raw = postJSON(call, call.cfg.BaseURL + "/v1/messages", body,
                        {{"anthropic-version", "2023-06-01"}, {"x-api-key", call.cfg.APIKey}});
    if (!raw) return fail(raw.error());
    auto j = decode("anthropic", *raw);
    if (!j) return fail(j.error());
    // A block without text yields an empty string, which the loop below skips.
    auto block = [](const Json& b) -> Result<std::string> {
        std::string type, text;
        return store::Fields(b, "content block").Text("type", type).Text("text", text).Done(std::move(text));
    };
    std::vector<std::string> texts;
    std::optional<std::string> error;
    auto read = store::Fields(*j, "reply")
                    .Each("content", texts, orNull<std::string>(block))
                    .Object("error", error, errorMessage)
                    .Done();
    if (!read) return fail(Error::wrap("anthropic decode", read.error()));
    if (error && !error->empty()) return fail("anthropic: " + *error);
    // The first block with text wins and later ones are ignored: "", " hi ", "more" gives "hi".
    for (const auto& t : texts)
        if (!t.empty()) return std::string(base::trim(t));
    return fail("anthropic returned an empty response");
}

Result<std::string> dispatch(const Call& call) {
    const std::string& p = call.cfg.Provider;
    if (p == "ollama") return completeOllama(call);
    if (p == "gemini") return completeGemini(call);
    if (p == "openai") return completeOpenAI(call);
    // A provider newly admitted by NormalizeConfig needs its own branch above, or its calls would
    // go out in Anthropic's format.
    return completeAnthropic(call);  // NormalizeConfig admits no other name
}

}  // namespace

Result<std::string> Complete(const Context& ctx, HttpPostClient* client, std::string_view systemPrompt,
                             std::string_view userPrompt, const ProviderConfig& settings) {
    auto cfg = NormalizeConfig(settings.Provider, settings.BaseURL, settings.Model, settings.APIKey);
    if (!cfg) return fail(cfg.error());
    // Returned before the redaction below, which builds a new error from the message alone;
    // IsNotConfigured would not recognise that one.
    if (cfg->Provider == "disabled") return fail(ErrNotConfigured());
    // Declared outside the if so that the client lives until dispatch has returned.
    std::unique_ptr<HttpPostClient> own;
    if (client == nullptr) {
        own = std::make_unique<CurlPostClient>(CurlPostClient::Options{kProviderTimeout, {}});
        client = own.get();
    }
    auto text = dispatch(Call{ctx, *client, systemPrompt, userPrompt, *cfg});
    // Covers what postJSON does not redact, such as an error message inside a 2xx reply that
    // quotes the key.
    if (!text) return fail(redact(text.error().message(), cfg->APIKey));
    return text;
}

}  // namespace wardlet::ai
