/*
 * Replaces personal data in a text with ***, keeping the structure around it readable. Three
 * passes run in turn, each on the result of the one before: ElementMasker hides the contents of
 * listed XML elements, MaskBoundValues the values SOCI adds to an error, and MaskDetailLines the
 * values in database DETAIL lines. Text that no pass recognises comes through unchanged.
 */
#include "infrastructure/PersonalDataMask.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

constexpr std::string_view kHidden = "***";

// Local names (after the prefix and any "inp."/"aoa."-style group prefix), lower case.
constexpr std::array<std::string_view, 25> kPersonalElements = {"bsn",
                                                                "bsn-nummer",
                                                                "sofinummer",
                                                                "a-nummer",
                                                                "geslachtsnaam",
                                                                "voornamen",
                                                                "voorletters",
                                                                "voorvoegselgeslachtsnaam",
                                                                "achternaam",
                                                                "voorvoegselachternaam",
                                                                "geboortedatum",
                                                                "geboorteplaats",
                                                                "straatnaam",
                                                                "huisnummer",
                                                                "huisletter",
                                                                "huisnummertoevoeging",
                                                                "aanduidingbijhuisnummer",
                                                                "postcode",
                                                                "woonplaatsnaam",
                                                                "postbusnummer",
                                                                "telefoonnummer",
                                                                "faxnummer",
                                                                "emailadres",
                                                                "e-mailadres",
                                                                "geslachtsaanduiding"};

bool IsPersonalElement(std::string_view qualifiedName) {
    // Without a ':' rfind gives npos, and npos + 1 is 0, so the whole name is kept. "x:inp.bsn"
    // becomes "inp.bsn" and then "bsn".
    std::string_view local = qualifiedName.substr(qualifiedName.rfind(':') + 1);
    if (const std::size_t dot = local.rfind('.'); dot != std::string_view::npos) local.remove_prefix(dot + 1);
    const std::string lower = LowerCase(local);
    return std::find(kPersonalElements.begin(), kPersonalElements.end(), lower) != kPersonalElements.end();
}

// '/' and '&' are no name characters. So an end tag yields an empty name, and in escaped markup
// the name stops at the '&' of "&gt;".
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '-' || c == '_';
}

// How markup is written in the text: as itself, or escaped once or twice
// (a message inside a SOAP parameter, or inside a logged response).
struct TMarkupForm {
    std::string_view open;
    std::string_view close;
};
// Run tests for '<' or '&' before it calls FormAt, so a new form must begin with one of these or
// that test must change.
constexpr std::array<TMarkupForm, 3> kForms = {TMarkupForm{"<", ">"}, TMarkupForm{"&lt;", "&gt;"},
                                               TMarkupForm{"&amp;lt;", "&amp;gt;"}};

// Masks the contents of personal elements, in one pass.
class ElementMasker {
public:
    // Keeps a view, so the text must outlive the masker.
    explicit ElementMasker(std::string_view text) : text_(text) {}

    // Can be called once, since it moves out_ away. AtStartTag returns a position past the opener,
    // so the loop moves forward at each step.
    std::string Run() {
        std::size_t i = 0;
        while (i < text_.size()) {
            const char c = text_[i];
            const TMarkupForm* form = c == '<' || c == '&' ? FormAt(i) : nullptr;
            i = form ? AtStartTag(i, *form) : i + 1;
        }
        out_.append(text_.substr(flushed_));
        return std::move(out_);
    }

private:
    const TMarkupForm* FormAt(std::size_t i) const {
        for (const TMarkupForm& form : kForms) {
            if (text_.compare(i, form.open.size(), form.open) == 0) return &form;
        }
        return nullptr;
    }

    // At an opener: past the element when it is personal and masked, else past the opener.
    std::size_t AtStartTag(std::size_t at, const TMarkupForm& form) {
        const std::size_t nameStart = at + form.open.size();
        std::size_t nameEnd = nameStart;
        while (nameEnd < text_.size() && IsNameChar(text_[nameEnd])) ++nameEnd;
        const std::string_view name = text_.substr(nameStart, nameEnd - nameStart);
        if (name.empty() || !IsPersonalElement(name)) return nameStart;
        const std::size_t tagEnd = text_.find(form.close, nameEnd);
        if (tagEnd == std::string_view::npos) {  // cut off inside the start tag
            Hide(nameEnd, text_.size());
            return text_.size();
        }
        // Without this return, the search for an end tag would run on and hide unrelated text
        // after the empty element.
        if (text_[tagEnd - 1] == '/') return tagEnd + form.close.size();  // empty element
        const std::size_t contentStart = tagEnd + form.close.size();
        // Built from the same markup form and prefix as the start tag, so an end tag escaped to
        // another depth does not end the content.
        const std::string endTag = std::string(form.open) + "/" + std::string(name);
        std::size_t contentEnd = text_.find(endTag, contentStart);
        // No end tag, as in a text that was cut off: everything to the end is hidden.
        if (contentEnd == std::string_view::npos) contentEnd = text_.size();
        if (contentEnd > contentStart) Hide(contentStart, contentEnd);
        return contentEnd;
    }

    // Copies the text since the last hidden span, then the mark, whose fixed length does not tell
    // how long the value was. Spans must come in ascending order without overlap, which Run's
    // forward scan ensures.
    void Hide(std::size_t from, std::size_t to) {
        out_.append(text_.substr(flushed_, from - flushed_));
        out_.append(kHidden);
        flushed_ = to;
    }

    std::string_view text_;
    std::string out_;
    std::size_t flushed_ = 0;
};

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Length of ":name=" at text[i], 0 when none is there.
std::size_t BoundNameAt(std::string_view text, std::size_t i) {
    if (i >= text.size() || text[i] != ':') return 0;
    std::size_t j = i + 1;
    while (j < text.size() && IsIdentifierChar(text[j])) ++j;
    return j > i + 1 && j < text.size() && text[j] == '=' ? j + 1 - i : 0;
}

// SOCI's 'while executing "..." with :a=1, :b="x".': every value becomes ***,
// the names stay. A value is all up to the next ", :name=", so a value that
// imitates one is hidden in pieces, never shown.
std::string MaskBoundValues(std::string text) {
    static constexpr std::string_view kWith = "\" with :";
    std::size_t at = text.find(kWith);
    if (at == std::string::npos) return text;
    // Lands on the ':' at the end of kWith, where BoundNameAt expects to start.
    at += kWith.size() - 1;
    const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
    std::string masked;
    std::size_t i = at;
    while (i < lineEnd) {
        const std::size_t nameLength = BoundNameAt(text, i);
        // Can happen only on the first pass, because later ones start at a name the search below
        // has already confirmed.
        if (nameLength == 0) break;
        masked.append(text, i, nameLength);
        masked.append(kHidden);
        // A ", :" without a name and '=' behind it belongs to the value. In :a="x, :y", :b=2 the
        // one before y is passed over, giving :a=***, :b=***.
        std::size_t next = text.find(", :", i + nameLength);
        while (next < lineEnd && BoundNameAt(text, next + 2) == 0) next = text.find(", :", next + 1);
        // Also true for npos. A match on a later line does not count, so the last value ends with
        // its line.
        if (next >= lineEnd) {
            i = lineEnd;
            break;
        }
        masked.append(", ");
        i = next + 2;
    }
    if (i < lineEnd) masked.append(kHidden);  // not the expected shape: hide the rest of the line
    // The closing full stop was swallowed with the last value, so it is put back.
    if (lineEnd > at && text[lineEnd - 1] == '.') masked.push_back('.');
    return text.replace(at, lineEnd - at, masked);
}

// "DETAIL:  Key (id)=(1) already exists." and "Failing row contains (...)": the
// values from the first "=(" or "contains (" to the line's last ")" become ***.
std::string MaskDetailLines(const std::string& text) {
    static constexpr std::string_view kDetail = "DETAIL:";
    std::string out;
    std::size_t flushed = 0;
    for (std::size_t at = text.find(kDetail); at != std::string::npos; at = text.find(kDetail, at)) {
        const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
        const std::string_view line = std::string_view(text).substr(at, lineEnd - at);
        // npos is the largest value, so min picks the earlier marker, or the one that is there;
        // npos remains only when neither is found.
        const std::size_t open = std::min(line.find("=("), line.find("contains ("));
        // The last ')' is taken because values may contain brackets themselves. "Key (id)=(1)
        // already exists." becomes "Key (id)=(***) already exists."
        const std::size_t close = line.rfind(')');
        if (open != std::string_view::npos && close != std::string_view::npos) {
            const std::size_t valueStart = at + line.find('(', open) + 1;
            // An empty pair of brackets gives equality and stays as it is.
            if (at + close > valueStart) {
                out.append(text, flushed, valueStart - flushed);
                out.append(kHidden);
                // Points at the ')' itself, so the bracket and the rest of the line are copied
                // with the next piece.
                flushed = at + close;
            }
        }
        at = lineEnd;
    }
    // A masked span always ends beyond 0, so 0 means that nothing was replaced.
    if (flushed == 0) return text;
    out.append(text, flushed);
    return out;
}

}  // namespace

std::string MaskPersonalData(std::string_view text) {
    return MaskDetailLines(MaskBoundValues(ElementMasker(text).Run()));
}

}  // namespace fenk
