#pragma once
// A request body for Beast's parser that holds in the host's body budget only
// the memory it has allocated: it grows with what arrives (doubling, up to the
// declared length), and asks its reservation before every growth. A declared
// length alone therefore holds nothing beyond the first step, so a large body
// that trickles in keeps only what it sent. Included by HttpSession only.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <boost/system/errc.hpp>
#include <cstdint>
#include <string>

#include "TrafficGate.h"

namespace fenk::host {

struct TBudgetedBody {
    // Held up front for every body (or its whole length, when smaller), so a
    // small request is refused before any of it is read or not at all.
    static constexpr std::uint64_t kFirstStep = 64 * 1024;

    struct value_type {
        std::string text;
        // The session's, which outlives its parser; unset: nothing is counted.
        TBodyReservation* reservation = nullptr;
        // No growth beyond it (the body limit): a body of unknown length never
        // asks for more than could be accepted.
        std::uint64_t ceiling = UINT64_MAX;
    };

    // What a refused growth ends the read with.
    static boost::system::error_code OverBudget() {
        return boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
    }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
            if (length) declared_ = *length;
            ec = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
            const std::size_t extra = boost::asio::buffer_size(buffers);
            std::string& text = body_.text;
            const std::size_t size = text.size();
            if (size + extra > text.capacity() && !Grow(size + extra)) {
                ec = OverBudget();
                return 0;
            }
            // Appended, not resized and then copied over: the room is not filled twice.
            for (const auto buffer : boost::beast::buffers_range_ref(buffers))
                text.append(static_cast<const char*>(buffer.data()), buffer.size());
            ec = {};
            return extra;
        }

        void finish(boost::system::error_code& ec) { ec = {}; }

    private:
        bool Grow(std::uint64_t needed) {
            std::string& text = body_.text;
            const std::uint64_t limit = std::min(declared_, body_.ceiling);
            const std::uint64_t wanted =
                std::max(needed, std::min(limit, std::max<std::uint64_t>(2 * text.capacity(), kFirstStep)));
            if (body_.reservation != nullptr && !body_.reservation->GrowTo(wanted)) return false;
            // A fresh string gets exactly what it asks for; reserve() on this
            // one could round up to twice its capacity, past the reservation.
            std::string grown;
            grown.reserve(static_cast<std::size_t>(wanted));
            grown.append(text);
            text.swap(grown);
            return true;
        }

        value_type& body_;
        std::uint64_t declared_ = UINT64_MAX;
    };
};

}  // namespace fenk::host
