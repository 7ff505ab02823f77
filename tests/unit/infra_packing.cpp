#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/MessageText.h"
#include "infrastructure/QuickPackedText.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/TextPacker.h"

namespace fenk {
namespace {

// Pseudo-random printable characters: they pack to about their own size, so
// the packed length grows steadily with the length of the text.
std::string NoisyText(std::size_t n, unsigned seed = 4711) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += static_cast<char>('!' + (seed >> 16) % 90);
    }
    return text;
}

// A message of many attachments, as the portal sends them: it packs well.
std::string Attachments(std::size_t count) {
    std::string text = "<LVO:aanvraag>";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(100000 + i);
        text +=
            "<LVO:bijlage "
            "StUF:entiteittype=\"BIJ\"><LVO:soort>Bouwtekening</LVO:soort><LVO:bestandsnaam>blad_" +
            n + ".pdf</LVO:bestandsnaam><LVO:documentnummer>D-" + n + "</LVO:documentnummer></LVO:bijlage>";
    }
    return text + "</LVO:aanvraag>";
}

std::optional<std::string> PackInPieces(std::string_view text, std::size_t pieceBytes,
                                        std::optional<std::size_t> limit) {
    TTextPacker packer(limit);
    for (std::size_t from = 0; from < text.size(); from += pieceBytes)
        if (!packer.Add(text.substr(from, pieceBytes))) break;
    return packer.Finish();
}

// Whatever the pieces, the packed text is CompressText's; with a limit it is
// there exactly when it is no longer than the limit: just under, at and
// just over the packed length of each text.
TEST(TextPacker, PiecesAndLimitsGiveTheWholePackingOrNothing) {
    const std::vector<std::string> texts = {std::string(), "<a>kort</a>", NoisyText(2900), NoisyText(70000),
                                            Attachments(3000)};
    for (const std::string& text : texts) {
        const std::string whole = CompressText(text);
        SCOPED_TRACE(text.size());
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{7}, std::size_t{65536}, text.size() + 1}) {
            if (piece == 1 && text.size() > 10000) continue;
            EXPECT_EQ(PackInPieces(text, piece, std::nullopt), whole) << piece;
            for (const std::size_t limit : {whole.size() - 1, whole.size(), whole.size() + 1}) {
                const std::optional<std::string> expected =
                    whole.size() <= limit ? std::optional<std::string>(whole) : std::nullopt;
                EXPECT_EQ(PackInPieces(text, piece, limit), expected) << piece << " " << limit;
            }
        }
    }
}

// A record stores at most 4,000 characters: Base64 in lines of 76 plus CR LF
// never has exactly 4,000, so the texts whose packed lengths lie just under
// and just over it are found and compared with the whole packing.
TEST(TextPacker, AtTheStoredLengthOf4000) {
    std::optional<std::size_t> under;
    std::optional<std::size_t> over;
    for (std::size_t n = 3300; n < 3800 && !(under && over); ++n) {
        const std::size_t packed = CompressText(NoisyText(n)).size();
        if (packed > 3990 && packed <= 4000) under = n;
        if (packed > 4000 && packed < 4010) over = n;
    }
    ASSERT_TRUE(under && over);
    for (const std::size_t n : {*under, *over}) {
        const std::string text = NoisyText(n);
        const std::string whole = CompressText(text);
        const std::string expected = whole.size() <= 4000 ? whole : std::string();
        EXPECT_EQ(PackInPieces(text, text.size() + 1, 4000).value_or(std::string()), expected)
            << whole.size();
        EXPECT_EQ(TMessageText(text).PackedUpTo(4000), expected) << whole.size();
    }
}

// The point of the limit: a large text that packs far beyond it is not
// packed to its end.
TEST(TextPacker, StopsOnceThePackedTextIsTooLong) {
    const std::string text = NoisyText(400000);
    TTextPacker packer(4000);
    std::size_t given = 0;
    for (std::size_t from = 0; from < text.size(); from += 4096) {
        if (!packer.Add(std::string_view(text).substr(from, 4096))) break;
        given = from + 4096;
    }
    EXPECT_LT(given, text.size() / 4);
    EXPECT_EQ(packer.Finish(), std::nullopt);
}

TEST(QuickPackedText, GivesTheTextBackInPiecesAndStopsWhenAsked) {
    for (const std::string& text : {std::string("x"), NoisyText(200000), Attachments(5000)}) {
        const TQuickPackedText quick(text);
        std::string back;
        std::size_t pieces = 0;
        EXPECT_TRUE(quick.Unpack([&](std::string_view piece) {
            EXPECT_LE(piece.size(), TQuickPackedText::kPieceBytes);
            back.append(piece);
            ++pieces;
            return true;
        }));
        EXPECT_EQ(back, text);
        if (text.size() > 100000) {
            EXPECT_LT(quick.PackedBytes(), text.size() * 11 / 10);
        }
        std::size_t taken = 0;
        EXPECT_TRUE(quick.Unpack([&](std::string_view) { return ++taken < 2; }));
        EXPECT_EQ(taken, std::min<std::size_t>(pieces, 2));
    }
}

// A handed-over text is held quickly packed, a fraction of its size, and
// still gives the packing of the whole text, limited or not, in any order.
TEST(MessageText, AHandedOverTextStillGivesItsWholePacking) {
    const std::string attachments = Attachments(TMessageText::kHandOverBytes / 100);
    // Packs to far less than 4,000 characters although it is over the hand-over size.
    const std::string repeated = "<a>" + std::string(TMessageText::kHandOverBytes, 'x') + "</a>";
    for (const std::string* text : {&attachments, &repeated}) {
        const std::string whole = CompressText(*text);
        const std::string stored = whole.size() <= 4000 ? whole : std::string();
        ASSERT_GE(text->size(), TMessageText::kHandOverBytes);
        for (const bool limitedFirst : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << text->size() << (limitedFirst ? " limited first" : " whole first"));
            TMessageText message(*text);
            EXPECT_EQ(message.TakeForParsing(), *text);
            EXPECT_EQ(message.Text(), "");
            const TMessageText copy = message;
            if (limitedFirst) {
                EXPECT_EQ(copy.PackedUpTo(4000), stored);
            }
            EXPECT_EQ(message.Packed(), whole);
            EXPECT_EQ(copy.PackedUpTo(4000), stored);
            EXPECT_EQ(copy.Packed(), whole);
        }
    }
    EXPECT_EQ(TMessageText().PackedUpTo(4000), "");
    EXPECT_EQ(TMessageText("").PackedUpTo(4000), "");
}

}  // namespace
}  // namespace fenk
