#pragma once
// The element tree of one SOAP envelope. Names are kept exactly as written
// (prefix included, no namespace resolution); look-ups are by qualified name
// among direct children, letter case ignored.
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "infrastructure/ParseBuffer.h"

namespace fenk {

class TXMLItem {
public:
    TXMLItem();
    TXMLItem(const TXMLItem&) = delete;
    TXMLItem& operator=(const TXMLItem&) = delete;
    ~TXMLItem();  // a root releases its tree without recursion, so deep input cannot exhaust the stack

    const std::string& Name() const;
    // A view that lives as long as the item.
    std::string_view Text() const { return text_; }
    // Attributes as "name=value" lines, quotes dropped, entities decoded.
    const std::vector<std::string>& Params() const;
    int SubItemCount() const { return children_ != nullptr ? static_cast<int>(children_->size()) : 0; }
    TXMLItem* SubItems(int index) const;  // nullptr when out of range
    TXMLItem* Parent() const { return parent_; }
    // First direct child at index start or later whose name equals name, case ignored.
    TXMLItem* ItemOfName(std::string_view name, int start = 0) const;
    // The element as XML text; crLf puts every element on its own indented line.
    std::string AsString(bool crLf = false) const;

    // Building (used by TElementTreeParser). An item and all below it live in the
    // store of the tree's root, given back when the root goes or is cleared.
    TXMLItem* AddChild(std::string_view name);
    void SetName(std::string_view name);
    void SetText(std::string text);
    // Text kept elsewhere for as long as the item lives (the parser's buffer).
    void SetTextView(std::string_view text);
    void AddParam(std::string line);
    void SetParams(std::vector<std::string> lines);
    // The attributes of an item of the same tree.
    void ShareParams(const TXMLItem& other);
    // In a root: every item below it, in the order they were made.
    void ForEachBelow(const std::function<void(TXMLItem&)>& visit);
    // Room for count children, so that adding them moves none.
    void ReserveChildren(std::size_t count);
    // Gives back the room kept for children still to come.
    void FitChildren() {
        if (children_ != nullptr) children_->shrink_to_fit();
    }
    void Clear();

private:
    class TStore;
    TStore& Store();
    // A parent's children, in room taken from its tree's store.
    using TChildren = std::pmr::vector<TXMLItem*>;
    const TChildren& Children() const;

    // Kept small: a message of many small elements has one item per element.
    const std::string* name_ = nullptr;                 // in the store's names
    std::string_view text_;                             // in the parser's buffer or the store's texts
    const std::vector<std::string>* params_ = nullptr;  // in the store; absent when there are none
    TChildren* children_ = nullptr;                     // in the store; absent in a leaf
    TXMLItem* parent_ = nullptr;
    TStore* store_ = nullptr;           // the root's
    std::unique_ptr<TStore> ownStore_;  // only in a root: its tree
};

class TElementTreeParser {
public:
    TElementTreeParser();
    // Replaces the tree by the tree of text. Never throws; malformed input
    // leaves what could be read, and WellFormed() false.
    void Parse(std::string_view text);
    // The same, parsing in the text itself: a large message is then not copied.
    void ParseTaking(std::string text);
    // Whether the text last parsed was one well-formed XML document; if not,
    // ParseProblem() says what and where (a position, never the text itself).
    bool WellFormed() const { return problem_.empty(); }
    const std::string& ParseProblem() const { return problem_; }
    // Elements of these names (letter case ignored) also keep their text as
    // written, white space unfolded, for WholeText; for the parses after this.
    void KeepWholeTextOf(std::vector<std::string> names);
    // That text of an item of the tree last parsed; nullopt for other items.
    std::optional<std::string_view> WholeText(const TXMLItem& item) const;
    TXMLItem& Root() { return root_; }
    const TXMLItem& Root() const { return root_; }
    bool CrLfInAsString() const { return crLfInAsString_; }
    void SetCrLfInAsString(bool value) { crLfInAsString_ = value; }

private:
    // owner, when given, holds text and is emptied as soon as text was copied.
    void ParseCopy(std::string_view text, std::string* owner);
    void ParseDocument(std::string_view text, std::string* owner);
    void CompactTexts();
    static void ForEachItem(TXMLItem& root, const std::function<void(TXMLItem&)>& visit);

    // The text as parsed in place, then only its texts; the tree's texts are views into it.
    TParseBuffer buffer_;
    TXMLItem root_;
    bool crLfInAsString_ = true;
    std::string problem_;
    std::vector<std::string> wholeTextNames_;
    std::unordered_map<const TXMLItem*, std::string> wholeTexts_;
};

}  // namespace fenk
