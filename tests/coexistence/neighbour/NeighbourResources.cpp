// The fixture's resources, declared as the framework's resource generator
// declares every plug-in's: namespace BinaryData, the same function and
// table names, compiled without hidden visibility. A plug-in that exports
// these names is what ours must never bind to.

#include <cstring>

namespace BinaryData
{
static const unsigned char faceColourData[] = "2a9d8f\n";

const char* face_colour_txt = (const char*) faceColourData;
const int face_colour_txtSize = (int) sizeof (faceColourData) - 1;

const char* namedResourceList[] = { "face_colour_txt" };
const char* originalFilenames[] = { "face-colour.txt" };

const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)
{
    if (std::strcmp (resourceNameUTF8, "face_colour_txt") == 0)
    {
        dataSizeInBytes = face_colour_txtSize;
        return face_colour_txt;
    }

    dataSizeInBytes = 0;
    return nullptr;
}

const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);
const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)
{
    return std::strcmp (resourceNameUTF8, namedResourceList[0]) == 0 ? originalFilenames[0] : nullptr;
}
} // namespace BinaryData
