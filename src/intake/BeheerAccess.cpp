/*
 * Decides whether a request may use the administration page, and whether it may change something
 * there. CheckBeheerAccess goes through its checks in order and the first that fails sets the
 * status and the reason for the log. CheckReplayRequest adds the checks for a change and does not
 * repeat the first ones, so it has to come after them. Form tokens live in one queue in this
 * process, guarded by its mutex, and are gone after a restart.
 */
#include "intake/BeheerAccess.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <deque>
#include <mutex>

#include "infrastructure/TextHelpers.h"
#include "intake/KeptText.h"
#include "intake/MessageIdentity.h"
#include "intake/TokenThrottle.h"

namespace fenk {

namespace {

constexpr auto kFormTokenLifetime = std::chrono::hours(1);
// Above this number the oldest token goes, so on a busy page a form can lapse before its hour is
// over.
constexpr std::size_t kFormTokensKept = 512;

TAccessDecision Refuse(int status, std::string reason) { return {status, std::move(reason)}; }

// An absent port stays nullopt and is later taken as 80; a port that is written but is not a
// number becomes -1, so that it is not mistaken for an absent one.
struct THostAndPort {
    std::string host;
    std::optional<long long> port;
};

// "name", "name:8080", "[::1]:8080", "::1".
THostAndPort SplitHost(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:8080" the bracket closes at 4: the host is "::1" and the port is read from
        // position 6.
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return {std::string(text), std::nullopt};
        THostAndPort split{std::string(text.substr(1, close - 1)), std::nullopt};
        if (close + 1 < text.size() && text[close + 1] == ':')
            split.port = ParseIntegerText(text.substr(close + 2)).value_or(-1);
        return split;
    }
    // Exactly one colon separates a port; with more, the text is an IPv6 address without brackets
    // and is kept whole.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
        return {std::string(text), std::nullopt};
    return {std::string(text.substr(0, colon)), ParseIntegerText(text.substr(colon + 1)).value_or(-1)};
}

// The Host header has to name the listen address with its port, or an entry of the settings. A
// header without a port counts as port 80, so "localhost" does not match a host that listens on
// 8080.
bool HostAllowed(const platform::TWebRequest& request, const TBeheerSettings& settings) {
    if (request.HostHeader.empty()) return false;
    const THostAndPort sent = SplitHost(request.HostHeader);
    const THostAndPort listen = SplitHost(request.ListenAddress);
    // A host started on port 0 cannot say which port it got; the name still has to match.
    const bool portMatches = request.ListenPort == 0 || sent.port.value_or(80) == request.ListenPort;
    if (SameText(sent.host, listen.host) && portMatches) return true;
    for (const std::string& entry : settings.hosts) {
        const THostAndPort allowed = SplitHost(entry);
        if (!SameText(sent.host, allowed.host)) continue;
        // An entry without a port admits the name on whatever port was sent.
        if (!allowed.port || allowed.port == sent.port.value_or(80)) return true;
    }
    return false;
}

// The token a request carries; nullopt without an Authorization header.
std::optional<std::string> PresentedToken(const platform::TWebRequest& request) {
    // A missing header and an unusable one differ: nullopt leads to a 401, while "" goes on to the
    // comparison and counts as a wrong token.
    const auto header = request.Header("Authorization");
    if (!header) return std::nullopt;
    return TokenFromAuthorization(*header);
}

// Whole seconds, rounded up: a client that waits as long is let in.
int WholeSecondsUp(TTokenThrottle::TClock::duration wait) {
    // 1.2 s becomes 2. The minimum of 1 keeps the value above 0, which in TAccessDecision means
    // that there is no wait to report.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return static_cast<int>(std::max<long long>(1, seconds));
}

// Oldest first: the time is taken under the lock and tokens are added at the back, so expired ones
// are always at the front.
struct TFormTokens {
    std::mutex lock;
    std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> issued;
};

TFormTokens& FormTokens() {
    static TFormTokens tokens;
    return tokens;
}

}  // namespace

// The order matters: the token is compared only for a peer and a Host that have passed, so
// requests refused earlier do not count as failed attempts in the throttle.
TAccessDecision CheckBeheerAccess(const platform::TWebRequest& request, const TBeheerSettings& settings) {
    if (!settings.enabled) return Refuse(404, "de beheerpagina staat uit ([Beheer] Aan)");
    if (!settings.error.empty()) return Refuse(403, settings.error);
    if (!request.HostInfoKnown) return Refuse(403, "de host geeft het adres van de aanvrager niet door");
    // Behind a proxy the peer address is the proxy's own, and the check against Toegang would say
    // nothing about the real sender.
    if (request.Forwarded)
        return Refuse(403,
                      "verzoek via een proxy (een Forwarded-, X-Forwarded- of X-Real-IP-kop, of een "
                      "absoluut doel)");
    if (!settings.access.Contains(request.PeerAddress))
        return Refuse(403, "adres staat niet in [Beheer] Toegang");
    if (!HostAllowed(request, settings))
        return Refuse(403, "Host-kop '" + Utf8Left(request.HostHeader, 100) + "' is niet het luisteradres");
    // Without this an empty configured token would equal the "" that a malformed header gives.
    if (settings.token.empty()) return Refuse(403, "geen [Beheer] Token ingesteld");
    const auto token = PresentedToken(request);
    if (!token) return Refuse(401, "verzoek zonder token");
    TTokenThrottle& throttle = TTokenThrottle::Beheer();
    const auto now = TTokenThrottle::TClock::now();
    // Asked before the comparison, so during the wait the right token is refused too, and the
    // attempt is not reported as a failure.
    if (const auto wait = throttle.Wait(request.PeerAddress, now)) {
        TAccessDecision decision =
            Refuse(429, "te veel verkeerde tokens van dit adres; het token wordt over " +
                            std::to_string(WholeSecondsUp(*wait)) + " s weer vergeleken");
        decision.retryAfterSeconds = WholeSecondsUp(*wait);
        return decision;
    }
    if (!TokensEqual(*token, settings.token)) {
        throttle.Failed(request.PeerAddress, now);
        return Refuse(403, "verkeerd token");
    }
    throttle.Succeeded(request.PeerAddress);
    return {};
}

std::string TokenFromAuthorization(std::string_view header) {
    const std::string value = Trim(header);
    if (StartsText("Bearer ", value)) return Trim(value.substr(7));
    if (StartsText("Basic ", value)) {
        const auto decoded = DecodeBase64(Trim(value.substr(6)));
        if (!decoded) return std::string();
        // The first colon ends the user name; later ones belong to the password: "jan:a:b" gives
        // "a:b".
        const std::size_t colon = decoded->find(':');
        return colon == std::string::npos ? std::string() : decoded->substr(colon + 1);
    }
    return std::string();
}

TAccessDecision CheckReplayRequest(const platform::TWebRequest& request, std::string_view formToken) {
    if (!SameText(request.Method, "POST")) return Refuse(405, "opnieuw verwerken kan alleen met POST");
    // Browsers leave the default port out of both Origin and Host, so the two can be compared as
    // text.
    const std::string origin = (request.IsHttps ? "https://" : "http://") + request.HostHeader;
    const auto sent = request.Header("Origin");
    if (!sent || !SameText(Trim(*sent), origin)) return Refuse(403, "Origin-kop hoort niet bij deze host");
    // Checking does not use the token up: one page can send its form more than once while the
    // token is valid.
    if (!FormTokenValid(formToken)) return Refuse(403, "formuliertoken ontbreekt of is verlopen");
    return {};
}

bool TokensEqual(std::string_view a, std::string_view b) {
    // Digests of equal length, so neither the length nor the first difference shows in the time.
    const std::string da = Sha256Hex(a);
    const std::string db = Sha256Hex(b);
    return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

std::string IssueFormToken() {
    unsigned char bytes[24];
    // Without random bytes no token is given out at all; the exception ends the request that asked
    // for one.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a form token");
    std::string token = Sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
    TFormTokens& tokens = FormTokens();
    std::lock_guard guard(tokens.lock);
    tokens.issued.emplace_back(token, std::chrono::steady_clock::now());
    while (tokens.issued.size() > kFormTokensKept) tokens.issued.pop_front();
    return token;
}

bool FormTokenValid(std::string_view token) {
    if (token.empty()) return false;
    TFormTokens& tokens = FormTokens();
    std::lock_guard guard(tokens.lock);
    const auto now = std::chrono::steady_clock::now();
    // Stops at the first token still within its hour, as those behind it are younger.
    while (!tokens.issued.empty() && now - tokens.issued.front().second > kFormTokenLifetime)
        tokens.issued.pop_front();
    bool found = false;
    // TokensEqual stands on the left of || so that it runs for each token, also after a match; the
    // time then does not tell which one matched.
    for (const auto& [issued, when] : tokens.issued) found = TokensEqual(issued, token) || found;
    return found;
}

}  // namespace fenk
