#include "infrastructure/ElementTree.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Replaces character references that would yield characters XML does not
// allow (a NUL would cut a text short), and raw control bytes, by U+FFFD.
// References inside CDATA sections are literal text and stay.
class CharacterSanitizer {
public:
    explicit CharacterSanitizer(std::string_view text) : text_(text) {}

    // The sanitised text; the input itself when nothing needed replacing.
    std::string_view Run() {
        std::size_t i = 0;
        while (i < text_.size()) {
            // Runs of ordinary characters are passed over in one go.
            while (i < text_.size() && !kMayMatter[static_cast<unsigned char>(text_[i])]) ++i;
            if (i == text_.size()) break;
            const char c = text_[i];
            // A tag (a name or '/' after the '<') needs no closer look.
            if (c == '<' && i + 1 < text_.size() && text_[i + 1] != '!' && text_[i + 1] != '?') {
                ++i;
                continue;
            }
            if (c == '<' && text_.compare(i, 9, "<![CDATA[") == 0) {
                i = SkipCdata(i);
            } else if (c == '<' && (text_.compare(i, 4, "<!--") == 0 || text_.compare(i, 2, "<?") == 0)) {
                i = SkipLiteral(i);
            } else if (c == '&' && i + 1 < text_.size() && text_[i + 1] == '#') {
                i = CheckReference(i);
            } else if (c == '&') {
                if (!IsEntityAt(i)) NoteProblem("'&' zonder geldige entiteit", i);
                ++i;
            } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') {
                NoteProblem("stuurteken dat XML niet toestaat", i);
                Replace(i, i + 1);
                ++i;
            } else {
                ++i;
            }
        }
        if (!changed_) return text_;
        out_.append(text_.substr(flushed_));
        return out_;
    }

    // The sanitised text as a string of its own, when Run() made one.
    bool Changed() const { return changed_; }
    std::string TakeResult() { return std::move(out_); }

    // The first thing found that makes the text no well-formed XML; "" when none.
    const std::string& Problem() const { return problem_; }
    // Whether a CDATA section, a comment or a processing instruction (the XML
    // declaration aside) was seen: only beside one of those can white space
    // between markup become part of an element's text.
    bool SawLiterals() const { return sawLiterals_; }

private:
    // The characters Run looks at: markup, references and control characters XML forbids.
    static constexpr std::array<bool, 256> kMayMatter = [] {
        std::array<bool, 256> table{};
        for (int c = 0; c < 0x20; ++c)
            table[static_cast<std::size_t>(c)] = c != '\t' && c != '\r' && c != '\n';
        table['<'] = true;
        table['&'] = true;
        return table;
    }();

    void NoteProblem(const char* what, std::size_t at) {
        if (problem_.empty()) problem_ = std::string(what) + " bij teken " + std::to_string(at);
    }

    // A comment or processing instruction: its text is literal.
    std::size_t SkipLiteral(std::size_t start) {
        const bool comment = text_.compare(start, 4, "<!--") == 0;
        if (comment || !IsXmlDeclarationAt(start)) sawLiterals_ = true;
        const std::size_t end = text_.find(comment ? "-->" : "?>", start + 2);
        return end == std::string_view::npos ? text_.size() : end + (comment ? 3 : 2);
    }

    bool IsXmlDeclarationAt(std::size_t start) const {
        if (text_.compare(start, 5, "<?xml") != 0 || start + 5 >= text_.size()) return false;
        const char next = text_[start + 5];
        return next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '?';
    }

    // Without a document type only the five predefined entities exist.
    bool IsEntityAt(std::size_t start) const {
        for (std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
            if (text_.compare(start, entity.size(), entity) == 0) return true;
        return false;
    }

    void Replace(std::size_t from, std::size_t to) {
        if (!changed_) out_.reserve(text_.size());
        out_.append(text_.substr(flushed_, from - flushed_));
        out_.append(kReplacementCharacter);
        flushed_ = to;
        changed_ = true;
    }

    std::size_t SkipCdata(std::size_t start) {
        sawLiterals_ = true;
        const std::size_t end = text_.find("]]>", start + 9);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end + 3;
        for (std::size_t i = start + 9; i < stop; ++i) {
            const char c = text_[i];
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') {
                NoteProblem("stuurteken dat XML niet toestaat", i);
                Replace(i, i + 1);
            }
        }
        return stop;
    }

    // At "&#": a well-formed reference to a forbidden character is replaced;
    // anything else is left for the XML reader.
    std::size_t CheckReference(std::size_t start) {
        const auto reference = ReadCharacterReference(text_, start);
        if (!reference) {
            NoteProblem("onvolledige tekenverwijzing", start);
            return start + 1;
        }
        if (!IsXmlChar(reference->code)) {
            NoteProblem("tekenverwijzing naar een teken dat XML niet toestaat", start);
            Replace(start, start + reference->length);
        }
        return start + reference->length;
    }

    std::string_view text_;
    std::string out_;
    std::size_t flushed_ = 0;
    bool changed_ = false;
    bool sawLiterals_ = false;
    std::string problem_;
};

// What the XML reader leaves alone but XML forbids: more than one root
// element, text beside it (an attribute given twice the tree's builder finds).
std::string DocumentProblem(const pugi::xml_document& document) {
    int roots = 0;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) ++roots;
        if (child.type() == pugi::node_pcdata && !Trim(child.value()).empty())
            return "tekst buiten het hoofdelement";
        if (child.type() == pugi::node_cdata) return "CDATA buiten het hoofdelement";
    }
    if (roots != 1) return roots == 0 ? "geen hoofdelement" : "meer dan een hoofdelement";
    return std::string();
}

// The problem of an element whose attribute is given twice; "" when none is.
std::string DoubleAttribute(const pugi::xml_node& node) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
            if (std::string_view(a.name()) == b.name())
                return std::string("attribuut '") + a.name() + "' dubbel in <" + node.name() + ">";
    return std::string();
}

constexpr std::array<bool, 256> kBlank = [] {
    std::array<bool, 256> table{};
    for (const char c : {' ', '\t', '\r', '\n', '\f', '\v'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool IsBlankChar(char c) { return kBlank[static_cast<unsigned char>(c)]; }

// White space runs become one space, none at either end (the rule of
// NormalizeWhitespace), written over the text where it lies.
std::string_view NormalizeInPlace(char* text, std::size_t size) {
    // Most texts hold no white space at all: left as they are, unwritten.
    std::size_t first = 0;
    while (first < size && !IsBlankChar(text[first])) ++first;
    if (first == size) return std::string_view(text, size);
    std::size_t out = first;
    bool pendingSpace = false;
    for (std::size_t i = first; i < size; ++i) {
        const char c = text[i];
        if (IsBlankChar(c)) {
            pendingSpace = out != 0;
            continue;
        }
        if (pendingSpace) text[out++] = ' ';
        pendingSpace = false;
        text[out++] = c;
    }
    return std::string_view(text, out);
}

// The element's character data: consecutive text and CDATA nodes form one
// piece, white space runs inside a piece become one space, and the pieces
// around child elements are joined with CR LF. Most texts are one piece of
// one node: normalised where it lies in the parse buffer and viewed there;
// only joined texts are copied.
void SetElementText(TXMLItem& item, const pugi::xml_node& node) {
    std::string_view result;
    std::string owned;
    bool isOwned = false;
    auto add = [&](std::string_view piece, bool inBuffer) {
        if (piece.empty()) return;
        if (result.empty() && !isOwned && inBuffer) {
            result = piece;
            return;
        }
        if (!isOwned) owned.assign(result);
        isOwned = true;
        if (!owned.empty()) owned += "\r\n";
        owned.append(piece);
    };
    // The node values are the document's, parsed in place in a buffer we own.
    // Text ahead of the first child is the element's own value (parse_embed_pcdata).
    char* single = *node.value() != '\0' ? const_cast<char*>(node.value()) : nullptr;
    std::string joined;
    bool several = false;
    auto flush = [&] {
        if (several) {
            add(NormalizeInPlace(joined.data(), joined.size()), false);
        } else if (single != nullptr) {
            add(NormalizeInPlace(single, std::char_traits<char>::length(single)), true);
        }
        single = nullptr;
        joined.clear();
        several = false;
    };
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        const pugi::xml_node_type type = child.type();
        if (type == pugi::node_pcdata || type == pugi::node_cdata) {
            char* value = const_cast<char*>(child.value());
            if (*value == '\0') continue;
            if (!several && single == nullptr) {
                single = value;
                continue;
            }
            if (!several) joined.assign(single);
            several = true;
            joined.append(value);
        } else if (type == pugi::node_element) {
            flush();
        }
    }
    flush();
    if (isOwned) {
        item.SetText(std::move(owned));
    } else {
        item.SetTextView(result);
    }
}

// The element's character data exactly as the reader decoded it, before
// white space is folded.
std::string WholeTextOf(const pugi::xml_node& node) {
    std::string text = node.value();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    }
    return text;
}

using TBeforeText = std::function<void(const TXMLItem&, const pugi::xml_node&)>;

// Whether the element's attributes are the name=value lines, in their order.
bool SameParams(const pugi::xml_node& node, const std::vector<std::string>& lines) {
    std::size_t i = 0;
    for (const pugi::xml_attribute& attribute : node.attributes()) {
        if (i == lines.size()) return false;
        const std::string_view line = lines[i++];
        const std::string_view name = attribute.name();
        const std::string_view value = attribute.value();
        if (line.size() != name.size() + 1 + value.size() || line.compare(0, name.size(), name) != 0 ||
            line[name.size()] != '=' || line.compare(name.size() + 1, value.size(), value) != 0)
            return false;
    }
    return i == lines.size();
}

// lastWithParams: the item last given attributes; elements in a row mostly
// repeat them (StUF:entiteittype), and then share its lines unbuilt (and
// what holds for them). problem: the first thing found that XML forbids, in
// document order; "" while none was.
void FillItem(TXMLItem& item, const pugi::xml_node& node, const TBeforeText& beforeText,
              const TXMLItem*& lastWithParams, std::string& problem) {
    if (beforeText) beforeText(item, node);
    if (node.first_attribute()) {
        if (lastWithParams != nullptr && SameParams(node, lastWithParams->Params())) {
            item.ShareParams(*lastWithParams);
        } else {
            if (problem.empty()) problem = DoubleAttribute(node);
            std::vector<std::string> params;
            for (const pugi::xml_attribute& attribute : node.attributes()) {
                params.push_back(std::string(attribute.name()) + "=" + attribute.value());
            }
            item.SetParams(std::move(params));
            lastWithParams = &item;
        }
    }
    SetElementText(item, node);
}

// Everything but the child elements, once the item has taken the text.
void RemoveNonElements(pugi::xml_node& node) {
    for (pugi::xml_node child = node.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (child.type() != pugi::node_element) node.remove_child(child);
        child = next;
    }
}

// Builds the item tree below root in document order without recursion (deep
// nesting in a received message must not exhaust the stack). Each element
// leaves the document as soon as its item is made, so the document's node
// pages are handed back while the tree grows and the two never both hold a
// large message whole.
void BuildTree(TXMLItem& root, pugi::xml_node documentElement, const TBeforeText& beforeText,
               std::string& problem) {
    pugi::xml_node node = documentElement;
    TXMLItem* item = &root;
    const TXMLItem* lastWithParams = nullptr;
    item->SetName(node.name());
    FillItem(*item, node, beforeText, lastWithParams, problem);
    RemoveNonElements(node);
    while (item != nullptr) {
        // Only unread child elements are left below node.
        pugi::xml_node child = node.first_child();
        if (child) {
            // The first child: room for all of them at once (only elements are left).
            if (item->SubItemCount() == 0) {
                std::size_t count = 0;
                for (pugi::xml_node sibling = child; sibling; sibling = sibling.next_sibling()) ++count;
                item->ReserveChildren(count);
            }
            item = item->AddChild(child.name());
            node = child;
            FillItem(*item, node, beforeText, lastWithParams, problem);
            RemoveNonElements(node);
            continue;
        }
        pugi::xml_node parent = node.parent();
        parent.remove_child(node);
        node = parent;
        item->FitChildren();
        item = item->Parent();
    }
}

}  // namespace

// Items in blocks instead of one allocation each, and each name once: a
// large message has tens of thousands of small elements with a few names.
class TXMLItem::TStore {
public:
    TXMLItem& NewItem() { return items_.emplace_back(); }
    // Most items are leaves: only a parent has a vector of children.
    TChildren& NewChildren() { return children_.emplace_back(&childRoom_); }
    const std::string* Name(std::string_view name) {
        // Names come round in cycles (the children of one kind of element):
        // the last few found are looked at before the set.
        for (const std::string* recent : recent_)
            if (recent != nullptr && *recent == name) return recent;
        const auto found = names_.find(name);
        const std::string* held = &*(found != names_.end() ? found : names_.emplace(name).first);
        recent_[nextRecent_++ % recent_.size()] = held;
        return held;
    }
    std::string_view Text(std::string text) { return texts_.emplace_back(std::move(text)); }
    void ForEach(const std::function<void(TXMLItem&)>& visit) {
        for (TXMLItem& item : items_) visit(item);
    }
    // Attributes too are mostly the same few sets, held once each.
    const std::vector<std::string>* Params(std::vector<std::string> lines) {
        return &*params_.insert(std::move(lines)).first;
    }

private:
    struct TNameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
    };
    // Deques and node-based sets: what was handed out never moves.
    std::deque<TXMLItem> items_;
    std::unordered_set<std::string, TNameHash, std::equal_to<>> names_;
    std::array<const std::string*, 4> recent_{};
    std::size_t nextRecent_ = 0;
    // The children's room comes from blocks given back with the tree, not
    // one allocation per parent (each is made with room for all its children).
    std::pmr::monotonic_buffer_resource childRoom_;
    std::deque<TChildren> children_;
    std::deque<std::string> texts_;
    std::set<std::vector<std::string>> params_;
};

// The items below a root live in its store, so the tree goes without recursion.
TXMLItem::TXMLItem() = default;
TXMLItem::~TXMLItem() = default;

TXMLItem::TStore& TXMLItem::Store() {
    if (store_ == nullptr) {
        ownStore_ = std::make_unique<TStore>();
        store_ = ownStore_.get();
    }
    return *store_;
}

const std::string& TXMLItem::Name() const {
    static const std::string kNoName;
    return name_ != nullptr ? *name_ : kNoName;
}

const TXMLItem::TChildren& TXMLItem::Children() const {
    static const TChildren kNoChildren;
    return children_ != nullptr ? *children_ : kNoChildren;
}

const std::vector<std::string>& TXMLItem::Params() const {
    static const std::vector<std::string> kNoParams;
    return params_ != nullptr ? *params_ : kNoParams;
}

void TXMLItem::SetName(std::string_view name) { name_ = Store().Name(name); }

void TXMLItem::SetText(std::string text) { text_ = Store().Text(std::move(text)); }

void TXMLItem::SetTextView(std::string_view text) { text_ = text; }

void TXMLItem::AddParam(std::string line) {
    std::vector<std::string> lines = Params();
    lines.push_back(std::move(line));
    SetParams(std::move(lines));
}

void TXMLItem::ShareParams(const TXMLItem& other) { params_ = other.params_; }

void TXMLItem::ForEachBelow(const std::function<void(TXMLItem&)>& visit) {
    if (ownStore_) ownStore_->ForEach(visit);
}

void TXMLItem::SetParams(std::vector<std::string> lines) {
    params_ = lines.empty() ? nullptr : Store().Params(std::move(lines));
}

// Below a root, what the item held stays in the root's store until the root is cleared.
void TXMLItem::Clear() {
    name_ = nullptr;
    text_ = {};
    params_ = nullptr;
    children_ = nullptr;
    if (ownStore_) {
        store_ = nullptr;
        ownStore_.reset();
    }
}

TXMLItem* TXMLItem::SubItems(int index) const {
    if (index < 0 || index >= SubItemCount()) return nullptr;
    return (*children_)[static_cast<std::size_t>(index)];
}

TXMLItem* TXMLItem::ItemOfName(std::string_view name, int start) const {
    const TChildren& children = Children();
    for (std::size_t i = static_cast<std::size_t>(start < 0 ? 0 : start); i < children.size(); ++i) {
        if (SameText(children[i]->Name(), name)) return children[i];
    }
    return nullptr;
}

void TXMLItem::ReserveChildren(std::size_t count) {
    if (children_ == nullptr) children_ = &Store().NewChildren();
    children_->reserve(count);
}

TXMLItem* TXMLItem::AddChild(std::string_view name) {
    TStore& store = Store();
    if (children_ == nullptr) children_ = &store.NewChildren();
    TXMLItem& child = store.NewItem();
    child.name_ = store.Name(name);
    child.parent_ = this;
    child.store_ = &store;
    children_->push_back(&child);  // a child a failure leaves unlinked stays unused in the store
    return &child;
}

std::string TXMLItem::AsString(bool crLf) const {
    struct Frame {
        const TXMLItem* item;
        std::size_t nextChild;
        std::size_t depth;
        bool opened;
    };
    std::string out;
    auto newLine = [&](std::size_t depth) {
        if (crLf && !out.empty()) out += "\r\n" + std::string(depth * 2, ' ');
    };
    std::vector<Frame> stack{{this, 0, 0, false}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const TXMLItem& item = *frame.item;
        if (!frame.opened) {
            frame.opened = true;
            newLine(frame.depth);
            out += "<" + item.Name();
            for (const std::string& param : item.Params()) {
                const std::size_t equals = param.find('=');
                out += " " + param.substr(0, equals) + "=\"" +
                       (equals == std::string::npos ? std::string()
                                                    : EscapeMarkup(param.substr(equals + 1), true)) +
                       "\"";
            }
            if (item.text_.empty() && item.SubItemCount() == 0) {
                out += "/>";
                stack.pop_back();
                continue;
            }
            out += ">" + EscapeMarkup(item.text_, false);
        }
        if (frame.nextChild < item.Children().size()) {
            const TXMLItem* child = item.Children()[frame.nextChild++];
            const std::size_t depth = frame.depth + 1;
            stack.push_back({child, 0, depth, false});
            continue;
        }
        if (item.SubItemCount() != 0) newLine(frame.depth);
        out += "</" + item.Name() + ">";
        stack.pop_back();
    }
    return out;
}

TElementTreeParser::TElementTreeParser() = default;

void TElementTreeParser::KeepWholeTextOf(std::vector<std::string> names) {
    wholeTextNames_ = std::move(names);
}

std::optional<std::string_view> TElementTreeParser::WholeText(const TXMLItem& item) const {
    const auto found = wholeTexts_.find(&item);
    if (found == wholeTexts_.end()) return std::nullopt;
    return found->second;
}

void TElementTreeParser::Parse(std::string_view text) { ParseCopy(text, nullptr); }

void TElementTreeParser::ParseTaking(std::string text) { ParseCopy(text, &text); }

void TElementTreeParser::ParseCopy(std::string_view text, std::string* owner) {
    try {
        root_.Clear();
        wholeTexts_.clear();
        buffer_ = TParseBuffer();
        problem_.clear();
        ParseDocument(text, owner);
        CompactTexts();
    } catch (const std::exception&) {
        // Only memory exhaustion (bad_alloc, length_error) can get here; what was built so far stays.
        if (problem_.empty()) problem_ = "niet genoeg geheugen om het bericht te lezen";
    }
}

void TElementTreeParser::ParseDocument(std::string_view text, std::string* owner) {
    CharacterSanitizer sanitizer(text);
    sanitizer.Run();
    pugi::xml_document document;
    // The text arrived as decoded characters inside a SOAP parameter, so an
    // encoding named in its own declaration no longer applies: it is UTF-8.
    // As a fragment, so that text beside the root element is kept where the check below sees it.
    // White space between elements is text only beside CDATA, comments and
    // the like; elsewhere its nodes would cost more than the message's own.
    // An element's first text is kept as its value rather than as a node of
    // its own: a message of many small elements then has half the nodes.
    const unsigned options = pugi::parse_default | pugi::parse_fragment | pugi::parse_embed_pcdata |
                             (sanitizer.SawLiterals() ? pugi::parse_ws_pcdata : 0u);
    // Parsed in place in a buffer of our own, which then holds the tree's
    // texts. The received text goes as soon as it was copied (a text the
    // sanitiser replaced, before the copy).
    auto releaseOwner = [owner] {
        if (owner != nullptr) std::string().swap(*owner);
    };
    if (sanitizer.Changed()) {
        const std::string sanitized = sanitizer.TakeResult();
        releaseOwner();
        buffer_ = TParseBuffer(sanitized);
    } else {
        buffer_ = TParseBuffer(text);
        releaseOwner();
    }
    // With its terminating NUL, as load_buffer parses its own copy: the reader
    // takes the last character for the end of the text.
    const pugi::xml_parse_result result =
        document.load_buffer_inplace(buffer_.Data(), buffer_.Size() + 1, options, pugi::encoding_utf8);
    problem_ = sanitizer.Problem();
    if (problem_.empty() && !result)
        problem_ = std::string(result.description()) + " bij teken " + std::to_string(result.offset);
    if (problem_.empty()) problem_ = DocumentProblem(document);
    // A parse error keeps the tree read so far; the caller judges what it got.
    TBeforeText keepWhole;
    if (!wholeTextNames_.empty()) {
        keepWhole = [this](const TXMLItem& item, const pugi::xml_node& node) {
            const std::string_view nodeName = item.Name();
            for (const std::string& name : wholeTextNames_) {
                if (nodeName.size() == name.size() && SameText(nodeName, name)) {
                    wholeTexts_[&item] = WholeTextOf(node);
                    return;
                }
            }
        };
    }
    if (pugi::xml_node documentElement = document.document_element())
        BuildTree(root_, documentElement, keepWhole, problem_);
}

// The tree keeps only its texts of the parse buffer, not the markup around
// them: each text is moved to the front in document order (so a move never
// overwrites a text still to come) and the rest is given back. A text after
// child elements breaks that order; the buffer then stays whole.
void TElementTreeParser::CompactTexts() {
    char* const base = buffer_.Data();
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t to = from + buffer_.Size();
    auto offsetOf = [&](std::string_view text) -> std::optional<std::size_t> {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(text.data());
        if (text.empty() || at < from || at >= to) return std::nullopt;
        return at - from;
    };
    std::size_t next = 0;
    bool inOrder = true;
    ForEachItem(root_, [&](TXMLItem& item) {
        const auto offset = offsetOf(item.Text());
        if (!offset) return;
        if (*offset < next) inOrder = false;
        next = *offset + item.Text().size();
    });
    if (!inOrder) return;
    std::size_t size = 0;
    ForEachItem(root_, [&](TXMLItem& item) {
        const std::string_view text = item.Text();
        if (!offsetOf(text)) return;
        std::memmove(base + size, text.data(), text.size());
        item.SetTextView(std::string_view(base + size, text.size()));
        size += text.size();
    });
    buffer_.Shrink(size);
    char* const moved = buffer_.Data();
    if (reinterpret_cast<std::uintptr_t>(moved) == from) return;
    ForEachItem(root_, [&](TXMLItem& item) {
        const std::string_view text = item.Text();
        if (const auto offset = offsetOf(text); offset && *offset < size)
            item.SetTextView(std::string_view(moved + *offset, text.size()));
    });
}

// Every item of the tree in document order: the root, then its store's
// items in the order they were made, which is the document's (a child a
// failure left unlinked has no text and counts for nothing here).
void TElementTreeParser::ForEachItem(TXMLItem& root, const std::function<void(TXMLItem&)>& visit) {
    visit(root);
    root.ForEachBelow(visit);
}

}  // namespace fenk
