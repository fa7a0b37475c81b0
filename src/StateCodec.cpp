#include "StateCodec.h"

#include "OstrelSettings.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr std::uint32_t kStateMagic = 0x21324356; // "VC2!"

// A state text beyond these limits is refused before it is parsed: the
// framework's XML reader and tree conversions recurse once per nesting level
// (a few hundred bytes of stack each) and search attributes linearly, so a
// corrupt or hostile chunk could otherwise exhaust the stack or take minutes.
// Ours is a few hundred bytes.
constexpr int kMaxStateTextBytes = 64 * 1024;
constexpr int kMaxStateMarkupCount = 512; // '<' characters, a bound on the nesting depth

// A loaded state must also fit these limits when saved again (escaping can
// lengthen it; a save adds the declaration, values, the editor size and
// missing parameters), so that every state we take is one we take back.
constexpr int kSaveGrowthBytes = 1024;
constexpr int kSaveGrowthMarkup = 8;

int countMarkup (const juce::String& text)
{
    int count = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p == '<')
            ++count;
    return count;
}

// Texts the framework's XML reader cannot take safely, none of which a state
// of ours ever holds: more markup than the nesting limit allows, a document
// type declaration (its entities are expanded recursively without limit: a
// 46-byte one exhausts the stack), and processing instructions after the
// declaration (one followed by text inside an element sends the reader into
// an endless loop).
bool isSafeForTheXmlReader (const juce::String& text)
{
    if (countMarkup (text) > kMaxStateMarkupCount || text.contains ("<!DOCTYPE"))
        return false;

    auto rest = text.trimStart();

    if (rest.startsWith ("<?xml"))
        rest = rest.fromFirstOccurrenceOf ("?>", false, false);

    return ! rest.contains ("<?");
}

// Well-formed UTF-8: no stray or missing continuation bytes, overlong forms,
// surrogates or code points above U+10FFFF. The framework's string and XML
// code steps over multi-byte sequences by their lead byte alone, and would
// run past the end of a text that breaks off inside one.
bool isWellFormedUtf8 (const unsigned char* text, size_t numBytes)
{
    for (size_t i = 0; i < numBytes;)
    {
        const auto lead = text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        std::uint32_t codePoint = 0, smallest = 0;

        if ((lead & 0xE0) == 0xC0)      { extra = 1; codePoint = lead & 0x1Fu; smallest = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { extra = 2; codePoint = lead & 0x0Fu; smallest = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { extra = 3; codePoint = lead & 0x07u; smallest = 0x10000; }
        else                            return false;

        if (numBytes - i <= extra)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            if ((text[i + k] & 0xC0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (text[i + k] & 0x3Fu);
        }

        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;

        i += extra + 1;
    }

    return true;
}

// The XML element of a state blob (magic, length, UTF-8 text), or nullptr.
std::unique_ptr<juce::XmlElement> parseStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != kStateMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return {};

    // Only the bytes present count, and the text ends at the first zero byte.
    const auto available = (size_t) juce::jmin (sizeInBytes - 8, length);
    const auto textBytes = ::strnlen (bytes + 8, available);

    if (textBytes > (size_t) kMaxStateTextBytes
        || ! isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (bytes + 8), textBytes))
        return {};

    auto text = juce::String::fromUTF8 (bytes + 8, (int) textBytes);

    if (! isSafeForTheXmlReader (text))
        return {};

    // The reader steps one character past an unfinished "&#x..." reference;
    // a trailing space keeps that step inside the text. Nothing after the
    // root element is read, so the space changes no result.
    text << ' ';

    return juce::parseXML (text);
}

// The element as a state tree: tag -> type, attributes -> string properties
// in their order (a repeated attribute: the first one counts, as it does when
// the element itself is read), child elements -> children. The framework's
// reader also takes names that XML does not allow (a first digit, '-' or
// '.'), which a state of ours never holds and its writer must not be given:
// attributes and children with such names are left out.
juce::ValueTree stateTreeFromXml (const juce::XmlElement& element, const juce::Identifier& type)
{
    juce::ValueTree tree (type);

    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto& attributeName = element.getAttributeName (i);

        if (! juce::XmlElement::isValidXmlName (attributeName))
            continue;

        const juce::Identifier name (attributeName);

        if (! tree.hasProperty (name))
            tree.setProperty (name, element.getAttributeValue (i), nullptr);
    }

    for (auto* child : element.getChildIterator())
        if (! child->isTextElement() && juce::XmlElement::isValidXmlName (child->getTagName()))
            tree.appendChild (stateTreeFromXml (*child, child->getTagName()), nullptr);

    return tree;
}

bool fitsWhenSavedAgain (const juce::ValueTree& state)
{
    const auto xml = state.createXml();

    if (xml == nullptr)
        return false;

    const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
    return (int) text.getNumBytesAsUTF8() + kSaveGrowthBytes <= kMaxStateTextBytes
        && countMarkup (text) + kSaveGrowthMarkup <= kMaxStateMarkupCount;
}

// Prepares a loaded tree for the parameters to attach to: each parameter
// takes the first child with its id; later children with the same id are
// kept but shadowed (their id replaced by the index of that first child,
// which saving turns back into the id). A value that reads as NaN reads as 0.
void prepareLoadedState (juce::ValueTree& state, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    const juce::Identifier idKey ("id"), valueKey ("value");

    for (auto* parameter : parameters)
    {
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);

        if (withId == nullptr)
            continue;

        int first = -1;

        for (int i = 0; i < state.getNumChildren(); ++i)
        {
            auto child = state.getChild (i);

            if (child.getProperty (idKey).toString() != withId->paramID)
                continue;

            if (first < 0)
            {
                first = i;

                if (std::isnan (child.getProperty (valueKey).toString().getDoubleValue()))
                    child.setProperty (valueKey, 0.0, nullptr);
            }
            else
            {
                child.setProperty (idKey, first, nullptr);
            }
        }
    }
}
} // namespace

namespace ostrel::state
{
void write (const juce::ValueTree& state, int editorWidth, int editorHeight, juce::MemoryBlock& destData)
{
    auto xml = state.createXml();

    if (xml == nullptr)
        return;

    for (int i = 0; i < state.getNumChildren(); ++i)
    {
        const auto& id = state.getChild (i).getProperty ("id");

        if (id.isInt())
            if (auto* element = xml->getChildElement (i))
                element->setAttribute ("id", state.getChild ((int) id).getProperty ("id").toString());
    }

    xml->setAttribute ("editorWidth", editorWidth);
    xml->setAttribute ("editorHeight", editorHeight);
    juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

std::optional<Loaded> read (const void* data, int sizeInBytes, const juce::Identifier& type,
                            const juce::Array<juce::AudioProcessorParameter*>& parameters,
                            int defaultEditorWidth, int defaultEditorHeight)
{
    const auto xml = parseStateXml (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (type.toString()))
        return std::nullopt;

    const auto readSize = [&xml] (const char* name, int fallback)
    {
        return xml->hasAttribute (name) ? ostrel::readDecimalInt (xml->getStringAttribute (name)) : fallback;
    };

    // The tree keeps its own type, whatever the letter case of the loaded tag.
    Loaded loaded { stateTreeFromXml (*xml, type),
                    readSize ("editorWidth", defaultEditorWidth),
                    readSize ("editorHeight", defaultEditorHeight) };

    if (! fitsWhenSavedAgain (loaded.tree))
        return std::nullopt;

    prepareLoadedState (loaded.tree, parameters);
    return loaded;
}
} // namespace ostrel::state
