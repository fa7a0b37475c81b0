#include "PageResources.h"

#include <BinaryData.h>

#include <algorithm>
#include <cstring>

namespace ostrel::resources
{
namespace
{
Resource makeRes (const char* data, int size, const char* mimeType)
{
    Resource resource;

    if (data != nullptr && size > 0)
    {
        const auto* bytes = reinterpret_cast<const std::byte*> (data);
        resource.data.assign (bytes, bytes + size);
    }

    if (data != nullptr && mimeType != nullptr)
        resource.mimeType = mimeType;

    return resource;
}

// The page's files by name, in matching order after the page itself. No name
// is the ending of another.
struct Asset
{
    const char* fileName;
    const char* mimeType;
};

constexpr Asset kAssets[] = {
    { "OSTRELBrisko_Shadow.png", "image/png" },
    { "OSTREL_Brisko_UI_Switch.png", "image/png" },
    { "se_intro_sequence.wav", "audio/wav" },
    { "PIRKET.png", "image/png" },
    { "PIRKET_Sleep.png", "image/png" },
    { "PIRKET_MouthOpen.webp", "image/webp" },
    { "PIRKET_MouthOpen_AUTO.webp", "image/webp" },
    { "PIRKET_EyeBlink.webp", "image/webp" },
    { "PIRKET_IntroAnimeCSS_1.webp", "image/webp" },
    { "PIRKET_IntroAnimeCSS_2.webp", "image/webp" },
    { "PIRKET_IntroAnimeCSS_3.webp", "image/webp" },
    { "PIRKET_IntroAnimeCSS_4.webp", "image/webp" },
    { "PIRKET_Remort_Auto.webp", "image/webp" },
    { "AUTO_MODO_Freeze.webp", "image/webp" },
    { "Start_Sprite.webp", "image/webp" },
    { "End_Sprite.webp", "image/webp" },
    { "OSTREL_Brisko_MaterNeedle2.png", "image/png" },
    { "OSTREL_Brisko_Body_ver5.png", "image/png" },
    { "OSTREL_Brisko_Mater_Back4.png", "image/png" },
    { "OSTREL_Brisko_Mater_Back_Ligh2t.png", "image/png" },
    { "OSTREL_Brisko_PowerSwitchOff.png", "image/png" },
    { "OSTREL_Brisko_PowerSwitchBetween.png", "image/png" },
    { "OSTREL_Brisko_PowerSwitchOff2.png", "image/png" },
    { "OSTREL_Brisko_Drug_Handle.png", "image/png" },
    { "PIRKET_Bypass.webp", "image/webp" },
    { "Manual_to_Bypass.webp", "image/webp" },
    { "Bypass_to_Manual.webp", "image/webp" },
    { "AUTO_to_Bypass.webp", "image/webp" },
    { "Bypass_to_AUTO.webp", "image/webp" },
    { "OSTREL_Brisko_Lamp.png", "image/png" },
};

// The page starts with a UTF-8 byte-order mark. The Linux web view decodes a
// page from the resource provider as windows-1252 whatever its meta charset
// or content type says, which turns every Japanese text into garbage; the
// mark is the one signal every web view honours.
void markAsUtf8 (Resource& page)
{
    static constexpr std::byte mark[] = { std::byte { 0xef }, std::byte { 0xbb }, std::byte { 0xbf } };

    if (page.data.size() < 3 || ! std::equal (std::begin (mark), std::end (mark), page.data.begin()))
        page.data.insert (page.data.begin(), std::begin (mark), std::end (mark));
}

// A file as it was compiled in, or nullopt when the build has no such file.
std::optional<Resource> answer (const char* fileName, const char* mimeType)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (std::strcmp (BinaryData::originalFilenames[i], fileName) != 0)
            continue;

        int size = 0;
        if (const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size))
        {
            auto resource = makeRes (data, size, mimeType);

            if (resource.mimeType == "text/html")
                markAsUtf8 (resource);

            return resource;
        }
    }

    return std::nullopt;
}
} // namespace

std::optional<Resource> serveResource (const juce::String& path)
{
    if (path == "/" || path.endsWith ("index.html"))
        return answer ("index.html", "text/html");

    for (const auto& asset : kAssets)
        if (path.endsWith (asset.fileName))
            return answer (asset.fileName, asset.mimeType);

    return std::nullopt;
}
} // namespace ostrel::resources
