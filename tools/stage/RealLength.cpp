/*
 * Works out how many whole sample frames a WAV, AIFF or FLAC file holds by setting the header's
 * length against the bytes or decodable samples present. For WAV and AIFF, a chunk walk finds the
 * format and audio chunks, extentOf turns claim and available bytes into a frame count, and the
 * measuring function lists the header fields that need other contents. PatchedInputStream lays
 * those bytes over whatever is read, so patch offsets are absolute file positions. FLAC produces
 * no patches: libFLAC either seeks to the last declared sample or decodes the whole stream.
 * describeRealLength turns the result into one sentence.
 */
#include "RealLength.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace ostrel::stage
{
namespace
{
using Claim = RealLength::Claim;

constexpr juce::uint32 kUnknownSize32 = 0xffffffffu;
constexpr juce::uint64 kUnknownSize64 = std::numeric_limits<juce::uint64>::max();
// Cap for the AIFF FORM size, which is read back as a signed number: 0x80000000 would come out
// negative.
constexpr juce::int64 kLargestSigned32 = 0x7fffffff;
constexpr juce::int64 kLargestSize32 = 0xfffffffe;  // one below the "unknown" marker

// Succeeds only when all numBytes arrive, so a header cut off by the end of the file counts as a
// failure. The position moves, so callers pass absolute offsets.
bool readAt (juce::InputStream& in, juce::int64 offset, void* dest, int numBytes)
{
    return in.setPosition (offset) && in.read (dest, numBytes) == numBytes;
}

// Compares exactly four bytes, so an id needs its padding space, as in "fmt ".
bool isId (const juce::uint8* bytes, const char* id)
{
    return std::memcmp (bytes, id, 4) == 0;
}

// WAV stores its numbers little-endian and AIFF big-endian, whatever the host's byte order.
juce::uint32 le32 (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt (p); }
juce::uint16 le16 (const juce::uint8* p) { return juce::ByteOrder::littleEndianShort (p); }
juce::uint64 le64 (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt64 (p); }
juce::uint32 be32 (const juce::uint8* p) { return juce::ByteOrder::bigEndianInt (p); }
juce::uint16 be16 (const juce::uint8* p) { return juce::ByteOrder::bigEndianShort (p); }

// Encodes a value as field bytes: 0x0102 in four bytes becomes 02 01 00 00, or 00 00 01 02 when
// bigEndian. Higher bits that do not fit are dropped, so callers cap values meant for 4-byte
// fields first.
HeaderPatch patch (juce::int64 offset, juce::uint64 value, int numBytes, bool bigEndian)
{
    HeaderPatch p;
    p.offset = offset;
    p.bytes.setSize ((size_t) numBytes);
    auto* bytes = static_cast<juce::uint8*> (p.bytes.getData());

    for (int i = 0; i < numBytes; ++i)
        bytes[bigEndian ? numBytes - 1 - i : i] = (juce::uint8) (value >> (8 * i));

    return p;
}

// Walks the chunks from `position` on, calling visit (header, size, position)
// for each chunk header in the file until it returns false. A chunk of odd
// size is followed by a pad byte, unless the file ends there.
template <typename Visit>
juce::int64 walkChunks (juce::InputStream& in, juce::int64 position, juce::int64 fileSize, bool bigEndian, Visit&& visit)
{
    // Fewer than 8 bytes left cannot be a chunk header; the walk then ends short of fileSize,
    // which onlyChunksFollow relies on.
    while (position + 8 <= fileSize)
    {
        juce::uint8 header[8];

        if (! readAt (in, position, header, 8))
            break;

        const auto size = bigEndian ? be32 (header + 4) : le32 (header + 4);

        if (! visit (header, size, position))
            break;

        // The sum is 64-bit, so a 32-bit size cannot overflow it, but a false size can carry
        // position past the end of the file.
        position += 8 + (juce::int64) size;

        // A chunk at 12 with size 5 ends at 25, and the next starts at 26. In a file of 25 bytes
        // the result stays 25, so a missing final pad byte still counts as an exact end.
        if (position < fileSize)
            position += size & 1;
    }

    return position;
}

// Whether everything from `position` to the end of the file is other chunks
// (or nothing at all): then a data size of 0 means what it says. Audio read
// as chunk headers does not come out at the end of the file exactly.
bool onlyChunksFollow (juce::InputStream& in, juce::int64 position, juce::int64 fileSize, bool bigEndian)
{
    auto named = true;
    const auto end = walkChunks (in, position, fileSize, bigEndian, [&named] (const juce::uint8* header, juce::uint32, juce::int64)
                                 {
                                     // Chunk ids are printable ASCII. Without this test, a run of
                                     // zero bytes (digital silence) would walk as a row of empty
                                     // chunks and could end exactly at the end of the file.
                                     for (int i = 0; i < 4; ++i)
                                         named = named && header[i] >= 0x20 && header[i] <= 0x7e;
                                     return named;
                                 });

    return named && end == fileSize;
}

// The frames present, from what the header claims (nothing: no length given)
// and what follows the start of the data.
RealLength extentOf (std::optional<juce::int64> claimedBytes, Claim unknownClaim, juce::int64 availableBytes, int bytesPerFrame)
{
    // bytesPerFrame must be positive, which both callers check first. With no claim, claimedFrames
    // stays -1 and everything up to the end of the file counts.
    RealLength length;
    length.bytesPerFrame = bytesPerFrame;
    auto bytes = availableBytes;

    if (claimedBytes.has_value())
    {
        // Claimed 1000 bytes, 403 available, 4 per frame: claimedFrames is 250, frames is 100, the
        // claim is cutShort and the 3 bytes left over set partialFrame.
        length.claimedFrames = *claimedBytes / bytesPerFrame;
        bytes = std::min (*claimedBytes, availableBytes);
        // Compared in whole frames, not bytes: a claim of 402 bytes with 401 present is 100 frames
        // of 4 bytes either way, so nothing is missing.
        length.claim = bytes / bytesPerFrame < length.claimedFrames ? Claim::cutShort : Claim::asHeld;
    }
    else
    {
        length.claim = unknownClaim;
    }

    length.frames = bytes / bytesPerFrame;
    length.partialFrame = length.claim != Claim::asHeld && bytes % bytesPerFrame != 0;
    return length;
}

juce::String secondsText (juce::int64 frames, double sampleRate)
{
    // Three decimals below one second keep a short remainder visible: 441 frames at 44100 Hz read
    // as 0.010 s, not 0.0 s. The rate must be above zero; describeRealLength checks it.
    const auto seconds = (double) frames / sampleRate;
    return juce::String (seconds, seconds < 1.0 ? 3 : 1) + " s";
}

//==============================================================================
// libFLAC's view of a stream: STREAMINFO, then the samples its frames decode to.
struct FlacCount
{
    // Tells a stream without STREAMINFO, which is refused, from one that declares 0 samples, which
    // is counted.
    bool gotInfo = false;
    juce::uint64 declared = 0;
    // Off while metadata is read and during the seek, because a seek also delivers frames to write
    // and they must not enter the count.
    bool counting = false;
    juce::int64 samples = 0;

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const[], void* client)
    {
        // blocksize is samples per channel, so the sum is already in sample frames. The decoded
        // audio itself is ignored.
        auto& count = *static_cast<FlacCount*> (client);
        if (count.counting)
            count.samples += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        auto& count = *static_cast<FlacCount*> (client);

        if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
        {
            count.gotInfo = true;
            count.declared = block->data.stream_info.total_samples;
        }
    }

    // A damaged frame is skipped; the count goes on with the next one.
    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

// Deleting the decoder also finishes it and closes its file, so the early returns in measureFlac
// need no cleanup of their own.
struct FlacDecoderDeleter
{
    void operator() (FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete (decoder); }
};
} // namespace

//==============================================================================
std::optional<RealLength> measureWav (juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();
    juce::uint8 head[12];

    if (fileSize <= 0 || ! readAt (in, 0, head, 12))
        return {};

    const auto rf64 = isId (head, "RF64");

    if (! (rf64 || isId (head, "RIFF")) || ! isId (head + 8, "WAVE"))
        return {};

    // -1 means not found. These positions are kept because the patches must later land on the same
    // fields.
    juce::int64 ds64Body = -1, dataHeader = -1;
    juce::uint64 ds64Riff = 0, ds64Data = 0;
    juce::uint32 dataSize = 0;
    int bytesPerFrame = 0;
    auto readable = true;

    walkChunks (in, 12, fileSize, false, [&] (const juce::uint8* header, juce::uint32 size, juce::int64 position)
                {
                    const auto body = position + 8;

                    if (isId (header, "data"))
                    {
                        // The walk stops here because a wrong data size would send it to a false
                        // next chunk. Anything needed must therefore have been seen already.
                        dataHeader = position;
                        dataSize = size;
                        return false;
                    }

                    if (isId (header, "ds64") && rf64 && position == 12 && size >= 28)
                    {
                        // ds64 counts only as the first chunk, right after the 12-byte file
                        // header. Its body starts with the 64-bit RIFF size, followed by the
                        // 64-bit data size.
                        juce::uint8 sizes[16] {};
                        readable = readAt (in, body, sizes, 16);
                        ds64Body = body;
                        ds64Riff = le64 (sizes);
                        ds64Data = le64 (sizes + 8);
                    }
                    else if (isId (header, "fmt ") && size >= 16)
                    {
                        juce::uint8 fmt[16] {};
                        readable = readAt (in, body, fmt, 16);

                        // As the framework's reader counts a frame.
                        const auto channels = (int) le16 (fmt + 2);
                        const auto sampleRate = (int) le32 (fmt + 4);
                        const auto bytesPerSecond = (int) le32 (fmt + 8);
                        const auto bits = (int) le16 (fmt + 14);
                        // Stereo at 24 bits gives 2 * 24 / 8 = 6 bytes. Above 64 bits the byte
                        // rate divided by the sample rate is used, unless the rate is 0.
                        bytesPerFrame = bits > 64 && sampleRate != 0 ? bytesPerSecond / sampleRate : channels * bits / 8;
                    }

                    return readable;
                });

    // bytesPerFrame is a divisor from here on, so a missing "fmt " chunk or a zero frame size has
    // to end the measurement now.
    if (! readable || dataHeader < 0 || bytesPerFrame <= 0 || (rf64 && ds64Body < 0))
        return {};

    // RF64 keeps the data size in ds64; the data chunk's own field is a placeholder.
    auto size = (juce::uint64) dataSize;

    // If ds64 says 0 but the data chunk has a size of its own, that size is kept. If the chunk
    // holds the unknown marker, the 0 from ds64 is taken and goes through the zero-size test
    // below.
    if (rf64 && (ds64Data != 0 || dataSize == kUnknownSize32))
        size = ds64Data;
    const auto dataStart = dataHeader + 8;
    const auto available = std::max<juce::int64> (0, fileSize - dataStart);
    std::optional<juce::int64> claimed;
    auto unknown = Claim::unknownSize;

    if (size == 0)
    {
        // An empty recording followed by ordinary chunks is taken at its word, giving asHeld with
        // 0 frames. Otherwise the bytes up to the end of the file are counted as audio.
        if (onlyChunksFollow (in, dataStart, fileSize, false))
            claimed = 0;
        else
            unknown = Claim::zeroSize;
    }
    else if (size != kUnknownSize32 && size != kUnknownSize64)
    {
        // Clamped so that a huge 64-bit size does not turn negative in the cast; extentOf then
        // limits it to the bytes present.
        claimed = (juce::int64) std::min<juce::uint64> (size, (juce::uint64) std::numeric_limits<juce::int64>::max());
    }

    auto length = extentOf (claimed, unknown, available, bytesPerFrame);
    length.sizeField = "data size";
    // Needed when the data size holds but the RIFF size does not. With a RIFF size of 0 and the
    // data chunk at 36, 0 + 8 <= 36 holds, so a size covering the whole file is shown.
    const auto riffSize = rf64 ? ds64Riff : (juce::uint64) le32 (head + 4);

    if (length.claim != Claim::asHeld)
    {
        // The reader's walk ends with a data chunk of exactly the whole frames present.
        const auto bytes = length.frames * bytesPerFrame;

        if (rf64)
        {
            // The RIFF size leaves out the file's first 8 bytes but includes the pad byte: data
            // starting at 80 with 1001 bytes gives 80 + 1001 + 1 - 8 = 1074.
            length.patches.push_back (patch (ds64Body + 8, (juce::uint64) bytes, 8, false));
            length.patches.push_back (patch (ds64Body, (juce::uint64) (dataStart + bytes + (bytes & 1) - 8), 8, false));
        }
        else
        {
            // A 4-byte field cannot show more than kLargestSize32, so the size is cut to whole
            // frames below it: 0xfffffffc for 4-byte frames. length.frames keeps the full count.
            const auto shown = std::min (bytes, kLargestSize32 / bytesPerFrame * bytesPerFrame);
            length.patches.push_back (patch (dataHeader + 4, (juce::uint64) shown, 4, false));
            length.patches.push_back (patch (4, (juce::uint64) std::min (dataStart + shown + (shown & 1) - 8, kLargestSize32), 4, false));
        }
    }
    else if (riffSize + 8 <= (juce::uint64) dataHeader)
    {
        // A RIFF size that ends before the data (0 in an unfinished file): the reader would not reach it.
        if (rf64)
            length.patches.push_back (patch (ds64Body, (juce::uint64) (fileSize - 8), 8, false));
        else
            length.patches.push_back (patch (4, (juce::uint64) std::min (fileSize - 8, kLargestSize32), 4, false));
    }

    return length;
}

// Works like measureWav, but two fields give a length and COMM has to come before SSND, since the
// walk ends at SSND.
std::optional<RealLength> measureAiff (juce::InputStream& in)
{
    const auto fileSize = in.getTotalLength();
    juce::uint8 head[12];

    if (fileSize <= 0 || ! readAt (in, 0, head, 12))
        return {};

    if (! isId (head, "FORM") || ! (isId (head + 8, "AIFF") || isId (head + 8, "AIFC")))
        return {};

    juce::int64 commFramesAt = -1, ssndHeader = -1, dataStart = 0;
    juce::uint32 commFrames = 0, ssndSize = 0, ssndOffset = 0;
    int bytesPerFrame = 0;
    auto readable = true;

    walkChunks (in, 12, fileSize, true, [&] (const juce::uint8* header, juce::uint32 size, juce::int64 position)
                {
                    const auto body = position + 8;

                    if (isId (header, "COMM") && size >= 18)
                    {
                        // COMM begins with 2 bytes of channels, 4 of frame count and 2 of bits per
                        // sample, hence the offsets 0, 2 and 6.
                        juce::uint8 comm[8] {};
                        readable = readAt (in, body, comm, 8);

                        // As the framework's reader counts a frame.
                        commFramesAt = body + 2;
                        commFrames = be32 (comm + 2);
                        // Stereo at 24 bits gives 48 >> 3 = 6. Unsigned arithmetic holds even
                        // 65535 * 65535 without overflow.
                        bytesPerFrame = (int) (((unsigned int) be16 (comm) * (unsigned int) be16 (comm + 6)) >> 3);
                    }
                    else if (isId (header, "SSND"))
                    {
                        juce::uint8 ssnd[4] {};
                        // commFramesAt also serves as the sign that COMM was seen; if it was not,
                        // the file is given up.
                        readable = commFramesAt >= 0 && readAt (in, body, ssnd, 4);
                        ssndHeader = position;
                        ssndSize = size;
                        ssndOffset = be32 (ssnd);
                        // The SSND body opens with two 4-byte fields, of which the first is this
                        // offset; the audio starts that many bytes after them. An offset can put
                        // dataStart beyond the end of the file.
                        dataStart = body + 8 + ssndOffset;
                        return false;
                    }

                    return readable;
                });

    if (! readable)
        return {};

    if (ssndHeader < 0 || bytesPerFrame <= 0)
        return {};

    // Both COMM (frames) and SSND (bytes) give a length; 0 and 0xFFFFFFFF give none.
    const auto available = std::max<juce::int64> (0, fileSize - dataStart);
    // An SSND size of 1008 with offset 0 leaves 1000 bytes of audio. Signed 64-bit arithmetic lets
    // a size too small for its own fields go negative, and it then counts as no length.
    const auto ssndAudioBytes = (juce::int64) ssndSize - 8 - (juce::int64) ssndOffset;
    const auto ssndKnown = ssndSize != kUnknownSize32 && ssndAudioBytes > 0;
    const auto commKnown = commFrames != 0 && commFrames != kUnknownSize32;
    std::optional<juce::int64> claimed;
    auto unknown = Claim::unknownSize;

    if (ssndKnown && commKnown)
        claimed = std::min (ssndAudioBytes, (juce::int64) commFrames * bytesPerFrame);
    else if (ssndKnown)
        claimed = ssndAudioBytes;
    else if (commKnown)
        claimed = (juce::int64) commFrames * bytesPerFrame;
    else if (ssndSize != kUnknownSize32 && commFrames != kUnknownSize32)
    {
        // Neither field is the unknown marker here, yet neither gives a length. The start is
        // limited to fileSize so that an offset past the end does not spoil the exact-end test.
        if (onlyChunksFollow (in, std::min (dataStart, fileSize), fileSize, true))
            claimed = 0;
        else
            unknown = Claim::zeroSize;
    }

    auto length = extentOf (claimed, unknown, available, bytesPerFrame);
    length.sizeField = "SSND size";
    const auto formSize = (juce::int64) (juce::int32) be32 (head + 4); // the reader takes it as signed

    if (length.claim != Claim::asHeld)
    {
        const auto bytes = length.frames * bytesPerFrame;
        // Room is left for the two SSND fields and the offset, which count towards the chunk size,
        // and the audio is cut to whole frames.
        const auto shown = std::min (bytes, (kLargestSize32 - 8 - (juce::int64) ssndOffset) / bytesPerFrame * bytesPerFrame);
        const auto ssndShown = 8 + (juce::int64) ssndOffset + shown;
        // COMM and SSND are rewritten together so that the reader finds the same length in both.
        length.patches.push_back (patch (commFramesAt, (juce::uint64) std::min (length.frames, kLargestSize32), 4, true));
        length.patches.push_back (patch (ssndHeader + 4, (juce::uint64) ssndShown, 4, true));
        // The SSND chunk ends at ssndHeader + 8 + ssndShown plus padding, and the FORM size leaves
        // out the file's first 8 bytes, so the eights cancel: 38 + 1009 + 1 = 1048.
        length.patches.push_back (patch (4, (juce::uint64) std::min (ssndHeader + ssndShown + (ssndShown & 1), kLargestSigned32), 4, true));
    }
    else if (formSize + 8 <= ssndHeader)
    {
        // A FORM size of 0xFFFFFFFF is read as -1, and -1 + 8 = 7 lies before the SSND chunk, so
        // this case covers it as well as 0.
        length.patches.push_back (patch (4, (juce::uint64) std::min (fileSize - 8, kLargestSigned32), 4, true));
    }

    return length;
}

// Takes a path because libFLAC opens the file itself. bytesPerFrame stays 0, which
// describeRealLength uses to recognise a decoded stream.
std::optional<RealLength> measureFlac (const juce::File& file)
{
    std::unique_ptr<FLAC__StreamDecoder, FlacDecoderDeleter> decoder (FLAC__stream_decoder_new());
    FlacCount count;

    // The metadata pass must run before anything else, as its callback fills in gotInfo and
    // declared.
    if (decoder == nullptr
        || FLAC__stream_decoder_init_file (decoder.get(), file.getFullPathName().toRawUTF8(), FlacCount::write,
                                           FlacCount::metadata, FlacCount::error, &count)
               != FLAC__STREAM_DECODER_INIT_STATUS_OK
        || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder.get())
        || ! count.gotInfo)
        return {};

    RealLength length;
    length.sizeField = "total samples";

    if (count.declared > 0)
    {
        // Samples are numbered from 0, so a stream declaring 1000 is tested by seeking to 999.
        length.claimedFrames = (juce::int64) count.declared;

        // The last sample decodes: the stream is whole (a seek decodes only a few frames).
        if (FLAC__stream_decoder_seek_absolute (decoder.get(), count.declared - 1))
        {
            // The claim keeps its default, asHeld, and the full decode below is avoided.
            length.frames = length.claimedFrames;
            return length;
        }
    }

    // Count what the frames decode to, from the start.
    if (! FLAC__stream_decoder_reset (decoder.get()))
        return {};

    // The reset clears a failed seek and rewinds the file, so decoding starts at the first frame;
    // only now may frames be counted.
    count.counting = true;
    count.samples = 0;
    // A stream that breaks off early still leaves in samples what was decoded up to there.
    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());

    length.frames = count.samples;
    // 1000 declared and 640 decoded is cutShort. If the seek failed but all 1000 decode, the claim
    // is asHeld after all.
    length.claim = count.declared == 0 ? Claim::unknownSize
                 : length.frames < length.claimedFrames ? Claim::cutShort
                                                         : Claim::asHeld;
    return length;
}

juce::String describeRealLength (const RealLength& length, double sampleRate)
{
    // Written as a negation so that NaN is turned away along with zero and negative rates.
    if (! (sampleRate > 0.0))
        return {};

    const auto held = secondsText (length.frames, sampleRate);
    const auto lastFrame = length.partialFrame ? juce::String (", up to the last whole sample frame") : juce::String();
    const auto decoded = length.bytesPerFrame == 0;

    switch (length.claim)
    {
        case Claim::asHeld:
            return {};

        case Claim::cutShort:
            // At 44100 Hz, 441000 claimed and 220500 present frames read as 10.0 s and 5.0 s.
            return "the file is shorter than its header says (" + secondsText (length.claimedFrames, sampleRate)
                 + "): only the " + held + " of audio it holds are used" + lastFrame;

        case Claim::zeroSize:
            return "the header gives a " + length.sizeField + " of 0 (a recording that was never finished): the "
                 + held + " of audio up to the end of the file are used" + lastFrame;

        case Claim::unknownSize:
            if (decoded)
                return "the stream does not give its length (" + length.sizeField + " 0): decoded to its end, "
                     + held + " of audio";

            return "the header gives no " + length.sizeField + " (0xFFFFFFFF: an unfinished or streamed recording): the "
                 + held + " of audio up to the end of the file are used" + lastFrame;
    }

    return {};
}

//==============================================================================
PatchedInputStream::PatchedInputStream (std::unique_ptr<juce::InputStream> sourceIn, std::vector<HeaderPatch> patchesIn)
    : source (std::move (sourceIn)), patches (std::move (patchesIn))
{
    // The end of the furthest patch lets read pass later audio straight through. It stays 0
    // without patches, which switches patching off.
    for (const auto& p : patches)
        patchesEnd = std::max (patchesEnd, p.offset + (juce::int64) p.bytes.getSize());
}

int PatchedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    // Taken before the read, because reading moves the position and the patches are placed
    // relative to where this block began.
    const auto start = source->getPosition();
    const auto numRead = source->read (destBuffer, maxBytesToRead);

    if (numRead <= 0 || start >= patchesEnd)
        return numRead;

    const auto end = start + numRead;

    for (const auto& p : patches)
    {
        // Copies only the overlap of block and patch, so a field split between two reads still
        // comes out whole. For a patch on bytes 4 to 7, a read starting at 6 gets the patch's last
        // two bytes at the front of its buffer.
        const auto from = std::max (start, p.offset);
        const auto to = std::min (end, p.offset + (juce::int64) p.bytes.getSize());

        if (from < to)
            std::memcpy (static_cast<char*> (destBuffer) + (from - start),
                         static_cast<const char*> (p.bytes.getData()) + (from - p.offset), (size_t) (to - from));
    }

    return numRead;
}
} // namespace ostrel::stage
