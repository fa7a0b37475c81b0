#pragma once

// Building and reading state blobs and VST3 state streams byte by byte, for
// the tests and the fuzzer.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>

namespace ostrel::test
{
// A byte string built piece by piece: literal texts, words in either byte
// order, runs of zeros.
class Bytes
{
public:
    Bytes& text (const char* ascii)
    {
        block.append (ascii, std::strlen (ascii));
        return *this;
    }

    Bytes& utf8 (const juce::String& s)
    {
        block.append (s.toRawUTF8(), s.getNumBytesAsUTF8());
        return *this;
    }

    Bytes& bytes (std::initializer_list<std::uint8_t> values)
    {
        for (auto v : values)
            block.append (&v, 1);
        return *this;
    }

    Bytes& be32 (std::uint32_t v)
    {
        return bytes ({ (std::uint8_t) (v >> 24), (std::uint8_t) (v >> 16), (std::uint8_t) (v >> 8), (std::uint8_t) v });
    }

    Bytes& le32 (std::uint32_t v)
    {
        return bytes ({ (std::uint8_t) v, (std::uint8_t) (v >> 8), (std::uint8_t) (v >> 16), (std::uint8_t) (v >> 24) });
    }

    Bytes& le64 (std::uint64_t v)
    {
        le32 ((std::uint32_t) v);
        return le32 ((std::uint32_t) (v >> 32));
    }

    Bytes& zeros (size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            bytes ({ 0 });
        return *this;
    }

    Bytes& append (const juce::MemoryBlock& other)
    {
        block.append (other.getData(), other.getSize());
        return *this;
    }

    const juce::MemoryBlock& get() const noexcept { return block; }
    operator const juce::MemoryBlock&() const noexcept { return block; }

private:
    juce::MemoryBlock block;
};

// The state blob around an XML text: "VC2!", the text's length, the text, a
// zero byte. `lengthField` overrides the length written into the header.
inline juce::MemoryBlock makeStateBlob (const juce::String& xmlText)
{
    return Bytes().text ("VC2!").le32 ((std::uint32_t) xmlText.getNumBytesAsUTF8()).utf8 (xmlText).zeros (1).get();
}

inline juce::MemoryBlock makeStateBlob (const juce::String& xmlText, std::uint32_t lengthField)
{
    return Bytes().text ("VC2!").le32 (lengthField).utf8 (xmlText).zeros (1).get();
}

// The XML declaration every state text starts with (single line form).
inline constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// The text of a blob: the bytes between the 8-byte header and the final zero.
inline juce::String blobText (const juce::MemoryBlock& blob)
{
    if (blob.getSize() < 9)
        return {};
    return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
}

// Bytes as hex, for failure messages.
inline std::string hex (const juce::MemoryBlock& block)
{
    return juce::String::toHexString (block.getData(), (int) block.getSize()).toStdString();
}
} // namespace ostrel::test
