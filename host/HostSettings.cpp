/*
 * Fills THostSettings from [FenkServer] and hands the TLS part to ReadTlsSettings. The settings
 * passed in supply the defaults: an absent or empty key leaves its field as it was. Reading stops
 * at the first bad value, so *error describes that key, while fields read before it keep their new
 * values; after false the settings are only partly filled.
 */
#include "HostSettings.h"

#include <optional>

#include "infrastructure/Configuration.h"
#include "infrastructure/TextHelpers.h"

namespace fenk::host {
namespace {

constexpr const char* kSection = "FenkServer";

// One integer key: its default when absent or empty, nullopt (with *error) when
// it is not a whole number between min and max.
std::optional<long long> ReadBounded(const TIniFile& ini, const char* key, long long dflt, long long min,
                                     long long max, std::string* error) {
    const std::string text = ini.ReadString(kSection, key, "");
    // The default is returned without a check against min and max.
    if (text.empty()) return dflt;
    const std::optional<long long> value = ParseIntegerText(text);
    // Port=70000, for example, is refused with "[FenkServer] Port=70000: must be a whole number
    // from 0 to 65535".
    if (!value || *value < min || *value > max) {
        *error = std::string("[") + kSection + "] " + key + "=" + text + ": must be a whole number from " +
                 std::to_string(min) + " to " + std::to_string(max);
        return std::nullopt;
    }
    return value;
}

// The present value serves as the default, so an absent key writes the same value back. Zero is
// refused, so it cannot be used to switch a timeout off; the longest is one day.
bool ReadSeconds(const TIniFile& ini, const char* key, std::chrono::seconds* value, std::string* error) {
    const auto seconds = ReadBounded(ini, key, value->count(), 1, 86400, error);
    if (seconds) *value = std::chrono::seconds(*seconds);
    return seconds.has_value();
}

// An address list key; absent or empty keeps the default.
bool ReadRanges(const TIniFile& ini, const char* key, TAddressRanges* ranges, std::string* error) {
    const std::string text = ini.ReadString(kSection, key, "");
    // A value of blanks counts as empty too: a blank MetricsAllowFrom keeps the loopback default.
    if (Trim(text).empty()) return true;
    std::string why;
    // Parsed into a separate object, so a bad list leaves *ranges unchanged.
    auto parsed = TAddressRanges::Parse(text, &why);
    if (!parsed) {
        *error = std::string("[") + kSection + "] " + key + "=" + text + ": " + why;
        return false;
    }
    *ranges = std::move(*parsed);
    return true;
}

// An optional count: absent or empty leaves *value unset.
bool ReadOptionalCount(const TIniFile& ini, const char* key, std::optional<int>* value, std::string* error) {
    // Tested before ReadBounded, which would turn an absent key into its default of 0. With
    // MaxQueuedRequests unset and 32 workers, QueuedRequestsLimit then gives 4 x 32 = 128 and not
    // 0.
    if (ini.ReadString(kSection, key, "").empty()) return true;
    const auto count = ReadBounded(ini, key, 0, 1, 1000000, error);
    if (count) *value = static_cast<int>(*count);
    return count.has_value();
}

bool ReadBytes(const TIniFile& ini, const char* key, long long min, std::uint64_t* value,
               std::string* error) {
    // Callers pass a min of 0 or 1, so the value is not negative when it is cast to unsigned. The
    // upper bound, 1LL << 40, is 1 TiB.
    const auto bytes = ReadBounded(ini, key, static_cast<long long>(*value), min, 1LL << 40, error);
    if (bytes) *value = static_cast<std::uint64_t>(*bytes);
    return bytes.has_value();
}

bool ReadTrafficLimits(const TIniFile& ini, THostSettings* settings, std::string* error) {
    return ReadOptionalCount(ini, "MaxConnections", &settings->maxConnections, error) &&
           ReadOptionalCount(ini, "MaxConnectionsPerAddress", &settings->maxConnectionsPerAddress, error) &&
           ReadSeconds(ini, "BodyGraceSeconds", &settings->bodyGrace, error) &&
           ReadBytes(ini, "MinBodyBytesPerSecond", 0, &settings->minBodyBytesPerSecond, error) &&
           ReadBytes(ini, "MaxBodyBytesInFlight", 1, &settings->maxBodyBytesInFlight, error) &&
           ReadOptionalCount(ini, "MaxQueuedRequests", &settings->maxQueuedRequests, error);
}

}  // namespace

bool ReadHostSettings(const TIniFile& ini, THostSettings* settings, std::string* error) {
    // Any text that is not empty is taken as it stands; whether it is a usable address is not
    // checked here.
    if (std::string address = ini.ReadString(kSection, "ListenAddress", ""); !address.empty()) {
        settings->listenAddress = address;
    }
    const auto port = ReadBounded(ini, "Port", settings->port, 0, 65535, error);
    if (!port) return false;
    // The range of 0 to 65535 checked above makes this narrowing lossless.
    settings->port = static_cast<unsigned short>(*port);
    const auto maxBytes = ReadBounded(ini, "MaxRequestBytes",
                                      static_cast<long long>(settings->maxRequestBytes), 1, 1LL << 40, error);
    if (!maxBytes) return false;
    settings->maxRequestBytes = static_cast<std::uint64_t>(*maxBytes);
    const auto workers = ReadBounded(ini, "WorkerThreads", settings->workerThreads, 32, 1024, error);
    if (!workers) return false;
    settings->workerThreads = static_cast<int>(*workers);
    // The && chain skips the remaining keys after a failure, so a later one cannot overwrite
    // *error.
    return ReadSeconds(ini, "HeaderTimeout", &settings->headerTimeout, error) &&
           ReadSeconds(ini, "FirstHeaderTimeout", &settings->firstHeaderTimeout, error) &&
           ReadSeconds(ini, "BodyTimeout", &settings->bodyTimeout, error) &&
           ReadSeconds(ini, "WriteTimeout", &settings->writeTimeout, error) &&
           ReadSeconds(ini, "ShutdownTimeout", &settings->shutdownTimeout, error) &&
           ReadRanges(ini, "MetricsAllowFrom", &settings->metricsAllowFrom, error) &&
           ReadRanges(ini, "TrustedProxies", &settings->trustedProxies, error) &&
           ReadTrafficLimits(ini, settings, error) &&
           ReadTlsSettings(ini, ProgramDir(), &settings->tls, error);
}

}  // namespace fenk::host
