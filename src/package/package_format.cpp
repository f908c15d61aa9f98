// The Package container: the byte substitution and its scrambled streams, the masked name
// slots, the marker search, and the two writers (a viewer with a new Package, and a copy of a
// viewer without its last entry). Plain C streams only.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include "package/byte_io.h"
#include "package/name_rules.h"
#include "package/package.h"

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

namespace {

// s(b) = pi(b) XOR K: bit i of b moves to bit kBitTarget[i].
constexpr int kBitTarget[8] = {3, 6, 0, 5, 2, 7, 4, 1};
constexpr uint8_t kSubstitutionKey = 0x5C;

// The marker letters, each XORed with a key that is read at run time: the compiler cannot put
// the eight plain bytes together anywhere (not even as an immediate operand).
constexpr uint8_t kMarkerKey = 0x3C;
constexpr uint8_t kMaskedMarker[kMarkerTextLength] = {
    'G' ^ kMarkerKey, 'E' ^ kMarkerKey, 'B' ^ kMarkerKey, 'A' ^ kMarkerKey,
    'T' ^ kMarkerKey, 'A' ^ kMarkerKey, 'D' ^ kMarkerKey, '_' ^ kMarkerKey};
volatile uint8_t g_markerKey = kMarkerKey;

constexpr uint8_t Substitute(uint8_t b) {
    uint8_t moved = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & (1u << i))
            moved |= static_cast<uint8_t>(1u << kBitTarget[i]);
    }
    return moved ^ kSubstitutionKey;
}

struct SubstitutionTable {
    uint8_t map[256];
};

constexpr SubstitutionTable MakeForwardTable() {
    SubstitutionTable t{};
    for (int v = 0; v < 256; ++v)
        t.map[v] = Substitute(static_cast<uint8_t>(v));
    return t;
}

constexpr SubstitutionTable kForward = MakeForwardTable();
static_assert(kForward.map[0x00] == 0x5C && kForward.map[0x01] == 0x54 &&
                  kForward.map[0x02] == 0x1C && kForward.map[0x80] == 0x5E &&
                  kForward.map[0xFF] == 0xA3 && kForward.map[0xD8] == 0x6A,
              "the substitution's check values");

// The inverse table: built on first use and kept for the life of the process (a function-local
// static, so a tool that reads on several threads builds it once, too).
const SubstitutionTable& InverseTable() {
    static const SubstitutionTable table = [] {
        SubstitutionTable t{};
        for (int v = 0; v < 256; ++v)
            t.map[kForward.map[v]] = static_cast<uint8_t>(v);
        return t;
    }();
    return table;
}

}  // namespace

//----------------------------------------------------------------------------------------------
// The substitution and the scrambled streams
//----------------------------------------------------------------------------------------------

uint8_t EntrySubstitution(uint8_t b) {
    return kForward.map[b];
}

uint8_t InverseSubstitution(uint8_t c) {
    return InverseTable().map[c];
}

void ScrambleBytes(uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        bytes[i] = kForward.map[bytes[i]];
}

void UnscrambleBytes(uint8_t* bytes, size_t size) {
    const uint8_t* inverse = InverseTable().map;
    for (size_t i = 0; i < size; ++i)
        bytes[i] = inverse[bytes[i]];
}

size_t ReadUnscrambled(void* buffer, size_t size, size_t count, std::FILE* stream) {
    const size_t read = std::fread(buffer, size, count, stream);
    UnscrambleBytes(static_cast<uint8_t*>(buffer), read * size);
    return read;
}

size_t WriteScrambled(void* buffer, size_t size, size_t count, std::FILE* stream) {
    ScrambleBytes(static_cast<uint8_t*>(buffer), size * count);
    return std::fwrite(buffer, size, count, stream);
}

//----------------------------------------------------------------------------------------------
// Name slots and the marker
//----------------------------------------------------------------------------------------------

bool EncodeNameSlot(const char* name, uint8_t slot[kNameSlotSize]) {
    const size_t length = std::strlen(name);
    if (length > static_cast<size_t>(kMaxNameLength))
        return false;
    std::memset(slot, 0, kNameSlotSize);
    std::memcpy(slot, name, length);
    for (int i = 0; i < kNameSlotSize; ++i)
        slot[i] ^= NameSlotMask;
    return true;
}

bool DecodeNameSlot(const uint8_t slot[kNameSlotSize], char name[kNameSlotSize]) {
    bool terminated = false;
    for (int i = 0; i < kNameSlotSize; ++i) {
        name[i] = static_cast<char>(slot[i] ^ NameSlotMask);
        if (name[i] == 0)
            terminated = true;
    }
    if (!terminated)
        name[0] = 0;
    return terminated;
}

bool IsJpegEntryName(const char* name) {
    const size_t n = std::strlen(name);
    return n >= 4 && EndsWithIgnoringCase(name, ".jpg");
}

const char* FileNamePart(const char* path) {
    const char* part = path;
    for (const char* p = path; *p; ++p) {
        if (IsPathSeparator(*p))
            part = p + 1;
    }
    return part;
}

void MarkerText(char out[kMarkerTextLength]) {
    const uint8_t key = g_markerKey;
    for (int i = 0; i < kMarkerTextLength; ++i)
        out[i] = static_cast<char>(kMaskedMarker[i] ^ key);
}

int64_t FindMarker(const uint8_t* bytes, size_t size, uint32_t* digitsValue) {
    char text[kMarkerTextLength];
    MarkerText(text);
    if (size < kMarkerTextLength + 1)
        return -1;
    const size_t last = size - kMarkerTextLength - 1;
    for (size_t at = 0; at <= last; ++at) {
        const void* hit = std::memchr(bytes + at, text[0], last - at + 1);
        if (!hit)
            return -1;
        at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
        if (std::memcmp(bytes + at, text, kMarkerTextLength) != 0)
            continue;
        // "%08ld" reads at most eight digits; a marker without any is not the marker.
        uint32_t value = 0;
        size_t digits = 0;
        for (size_t i = at + kMarkerTextLength;
             i < size && digits < kMarkerDigitCount && bytes[i] >= '0' && bytes[i] <= '9';
             ++i, ++digits) {
            value = value * 10 + static_cast<uint32_t>(bytes[i] - '0');
        }
        if (digits == 0)
            continue;
        if (digitsValue)
            *digitsValue = value;
        return static_cast<int64_t>(at);
    }
    return -1;
}

int64_t FindMarkerInStream(std::FILE* stream, uint32_t* digitsValue) {
    // Chunks overlap by the marker's length so that a marker across a chunk edge is found.
    constexpr size_t kChunk = 1 << 16;
    constexpr size_t kOverlap = kMarkerTextLength + kMarkerDigitCount;
    std::vector<uint8_t> buffer(kChunk + kOverlap);
    if (std::fseek(stream, 0, SEEK_SET) != 0)
        return -1;
    int64_t base = 0;  // file offset of buffer[0]
    size_t held = 0;
    for (;;) {
        const size_t got = std::fread(buffer.data() + held, 1, kChunk, stream);
        held += got;
        const bool atEnd = got < kChunk;
        // A hit is taken only where its digits lie wholly in the buffer, unless the file ends
        // here; a later one is found again in the next round with the overlap kept.
        const size_t searchable = atEnd ? held : held - kOverlap;
        const int64_t hit = FindMarker(buffer.data(), held, digitsValue);
        if (hit >= 0 && (atEnd || static_cast<size_t>(hit) < searchable))
            return base + hit;
        if (atEnd)
            return -1;
        std::memmove(buffer.data(), buffer.data() + searchable, held - searchable);
        base += static_cast<int64_t>(searchable);
        held -= searchable;
    }
}

//----------------------------------------------------------------------------------------------
// Writers
//----------------------------------------------------------------------------------------------

namespace {

int64_t StreamLength(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    const long n = std::ftell(f);
    if (std::fseek(f, 0, SEEK_SET) != 0)
        return -1;
    return n;
}

// A program written by us runs as one: rwxr-xr-x.
void MakeRunnable(std::FILE* f) {
    fchmod(fileno(f), 0755);
}

// Copies `length` bytes from one stream to the other in chunks; false on a short read or write.
bool CopyBytes(std::FILE* from, std::FILE* to, int64_t length) {
    uint8_t chunk[kCopyChunk];
    while (length > 0) {
        const size_t n = length < kCopyChunk ? static_cast<size_t>(length) : kCopyChunk;
        if (std::fread(chunk, 1, n, from) != n)
            return false;
        if (std::fwrite(chunk, 1, n, to) != n)
            return false;
        length -= static_cast<int64_t>(n);
    }
    return true;
}

// Checks that can be made before anything is written: every name fits a slot, no size is
// negative and the whole file stays inside 32-bit offsets.
bool PackageFits(const char* const* names, const int32_t* sizes, int count, int64_t imageLength,
                 bool stripDirectories) {
    if (count < 0 || imageLength > kMaxImageLength)
        return false;
    int64_t total = imageLength + 4 + int64_t{264} * count;
    for (int i = 0; i < count; ++i) {
        const char* stored = stripDirectories ? FileNamePart(names[i]) : names[i];
        if (std::strlen(stored) > static_cast<size_t>(kMaxNameLength) || sizes[i] < 0)
            return false;
        total += sizes[i];
    }
    return total <= kMaxPackageFileLength;
}

}  // namespace

int WritePackagedExecutable(const char* const* names, const int32_t* sizes, int count,
                            const char* sourcePath, const char* targetPath, bool stripDirectories) {
    // 1. Source and target.
    File source(std::fopen(sourcePath, "rb"));
    if (!source)
        return -1;

    // 2. The image length: our own digits, or the whole source when we carry no Package.
    int64_t imageLength = PackageImageLength();
    if (imageLength == 0)
        imageLength = StreamLength(source.get());
    // Refused before the target exists: the digits and slots must never be overrun.
    if (imageLength < 0 || !PackageFits(names, sizes, count, imageLength, stripDirectories))
        return -1;

    File target(std::fopen(targetPath, "wb"));
    if (!target)
        return -1;
    MakeRunnable(target.get());
    bool failed = false;

    // 3. The image into memory.
    std::vector<uint8_t> image(static_cast<size_t>(imageLength));
    if (std::fread(image.data(), 1, image.size(), source.get()) != image.size())
        failed = true;

    // 4. The marker digits become the image length.
    const int64_t marker = FindMarker(image.data(), image.size(), nullptr);
    if (marker < 0 ||
        static_cast<size_t>(marker) + kMarkerTextLength + kMarkerDigitCount + 1 > image.size()) {
        failed = true;
    } else {
        // Room for any long, although the length was checked to fit the eight digits: older
        // compilers cannot see that bound and warn of a cut.
        char digits[24];
        std::snprintf(digits, sizeof digits, "%08ld", static_cast<long>(imageLength));
        std::memcpy(image.data() + marker + kMarkerTextLength, digits, kMarkerDigitCount + 1);
    }

    // 5. The image, then the source is done with.
    if (std::fwrite(image.data(), 1, image.size(), target.get()) != image.size())
        failed = true;
    source.reset();
    image = {};

    // 6. Count and sizes.
    if (!WriteInt32(target.get(), count))
        failed = true;
    for (int i = 0; i < count; ++i) {
        if (!WriteInt32(target.get(), sizes[i]))
            failed = true;
    }

    // 7. The name slots.
    for (int i = 0; i < count; ++i) {
        uint8_t slot[kNameSlotSize];
        EncodeNameSlot(stripDirectories ? FileNamePart(names[i]) : names[i], slot);
        if (std::fwrite(slot, 1, kNameSlotSize, target.get()) != kNameSlotSize) {
            failed = true;
            break;
        }
    }

    // 8. The entries' bytes: JPEG entries through the substitution, the others as they are.
    for (int i = 0; i < count; ++i) {
        File entry(std::fopen(names[i], "rb"));
        if (!entry) {
            failed = true;
            break;
        }
        const bool scramble = IsJpegEntryName(names[i]);
        uint8_t chunk[kCopyChunk];
        for (int32_t left = sizes[i]; left > 0;) {
            const size_t n = left < kCopyChunk ? static_cast<size_t>(left) : kCopyChunk;
            if (std::fread(chunk, 1, n, entry.get()) != n) {
                failed = true;
                break;
            }
            const size_t written = scramble ? WriteScrambled(chunk, 1, n, target.get())
                                            : std::fwrite(chunk, 1, n, target.get());
            if (written != n) {
                failed = true;
                break;
            }
            left -= static_cast<int32_t>(n);
        }
    }

    // 9. Done; a failed target stays as written.
    if (std::fclose(target.release()) != 0)
        failed = true;
    return failed ? -1 : 0;
}

int CopyWithoutLastEntry(const char* sourcePath, const char* targetPath) {
    // 1. Source and target.
    File source(std::fopen(sourcePath, "rb"));
    if (!source)
        return 1;

    // 2. The image length from the source's own marker, and checks of the directory against
    //    the file before the target is made: a copy of a damaged Package is refused whole.
    const int64_t fileLength = StreamLength(source.get());
    uint32_t imageLength = 0;
    if (fileLength < 0 || FindMarkerInStream(source.get(), &imageLength) < 0)
        return 1;
    if (imageLength == 0 || imageLength + int64_t{4} > fileLength)
        return 1;
    if (std::fseek(source.get(), imageLength, SEEK_SET) != 0)
        return 1;
    int32_t count = 0;
    if (!ReadInt32(source.get(), &count))
        return 1;
    if (count < 1 || imageLength + 4 + int64_t{264} * count > fileLength)
        return 1;
    std::vector<int32_t> sizes(static_cast<size_t>(count));
    int64_t dataLength = 0;
    for (int32_t& size : sizes) {
        if (!ReadInt32(source.get(), &size) || size < 0)
            return 1;
        dataLength += size;
    }
    if (imageLength + 4 + int64_t{264} * count + dataLength > fileLength)
        return 1;

    File target(std::fopen(targetPath, "wb"));
    if (!target)
        return 1;
    MakeRunnable(target.get());

    // The image as it is (its digits stay: the image length does not change).
    if (std::fseek(source.get(), 0, SEEK_SET) != 0)
        return 1;
    if (!CopyBytes(source.get(), target.get(), imageLength))
        return 1;

    // 3.-4. One entry fewer.
    if (!WriteInt32(target.get(), count - 1))
        return 1;
    if (std::fseek(source.get(), 4 + 4 * int64_t{count}, SEEK_CUR) != 0)
        return 1;
    for (int32_t i = 0; i + 1 < count; ++i) {
        if (!WriteInt32(target.get(), sizes[static_cast<size_t>(i)]))
            return 1;
    }

    // 5. The first P - 1 slots, still masked.
    if (!CopyBytes(source.get(), target.get(), int64_t{kNameSlotSize} * (count - 1)))
        return 1;
    if (std::fseek(source.get(), kNameSlotSize, SEEK_CUR) != 0)
        return 1;

    // 6. The first P - 1 entries' bytes.
    const int64_t keptData = dataLength - sizes.back();
    if (!CopyBytes(source.get(), target.get(), keptData))
        return 1;

    // 7. Both closed; a failed close of the target is a failed copy.
    return std::fclose(target.release()) == 0 ? 0 : 1;
}

}  // namespace zelvo
