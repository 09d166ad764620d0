/*
 * Gets a property list out of an ELF executable in two steps: readElfSection finds a section by
 * name and returns its bytes, and parsePropertyList turns that XML into Qt values through
 * libplist. Offsets and sizes found in the file are checked against the file size, and section
 * sizes against a fixed limit, before memory is allocated from them. Failures come back as an
 * IdentityError whose kind names the problem and whose detail gives the particulars.
 * ownEmbeddedPropertyList joins both steps for the running program.
 */
#include "helper/messages/EmbeddedPropertyList.h"

#include "helper/messages/RegularFile.h"

#include <QDateTime>
#include <QVariantList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>

namespace plix::helper {

namespace {

// An embedded list is a few kilobytes; anything far larger is not one of ours.
constexpr Elf64_Xword kMaxSectionSize = 1024 * 1024;

#if defined(__x86_64__)
// The processor this code is compiled for; readElfSection refuses executables built for another
// one.
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "unsupported processor"
#endif

// Reads exactly size bytes or fails, since pread may return fewer than asked. The end of the file
// before that counts as failure, and a size of 0 succeeds without a read. The descriptor's own
// position does not move.
bool readAt(int fd, void* buffer, std::size_t size, off_t offset) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, out, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

IdentityError fail(IdentityErrorKind kind, QString detail) { return IdentityError{kind, std::move(detail)}; }

QVariant toVariant(plist_t node, int depth) {
    // The top value has depth 0, so values at depth 33 and below become invalid variants. The
    // limit bounds the recursion for deeply nested input. Node types without a case below, such as
    // dates, also become invalid variants.
    if (!node || depth > 32) return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return QVariant(static_cast<qulonglong>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        char* value = nullptr;
        plist_get_string_val(node, &value);
        // libplist hands out an allocated copy that the caller frees. fromUtf8 copies the text, so
        // the buffer can go right after it.
        QString text = QString::fromUtf8(value ? value : "");
        std::free(value);
        return text;
    }
    case PLIST_DATA: {
        char* value = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        QByteArray data(value, static_cast<qsizetype>(length));
        std::free(value);
        return data;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
            list.append(toVariant(plist_array_get_item(node, i), depth + 1));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        // The iterator and each key are allocated for the caller and freed here. The value still
        // belongs to the dictionary and must not be freed; plist_free on the root releases it.
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            // A null key marks the end of the dictionary.
            if (!key) break;
            map.insert(QString::fromUtf8(key), toVariant(value, depth + 1));
            std::free(key);
        }
        std::free(iter);
        return map;
    }
    default: return {};
    }
}

}  // namespace

QString IdentityError::description() const {
    switch (kind) {
    case IdentityErrorKind::unreadable: return QStringLiteral("The executable cannot be read: ") + detail;
    case IdentityErrorKind::notExecutable: return QStringLiteral("Not an executable of this system: ") + detail;
    case IdentityErrorKind::wrongArchitecture:
        return QStringLiteral("The executable is built for another processor: ") + detail;
    case IdentityErrorKind::sectionMissing:
        return QStringLiteral("The executable carries no embedded property list ") + detail;
    case IdentityErrorKind::invalidPropertyList:
        return QStringLiteral("The embedded property list is not valid: ") + detail;
    case IdentityErrorKind::missingKey: return QStringLiteral("The property list lacks the key ") + detail;
    case IdentityErrorKind::wrongType:
        return QStringLiteral("The property list holds a value of the wrong type under ") + detail;
    case IdentityErrorKind::invalidVersion: return QStringLiteral("The version is not valid: ") + detail;
    case IdentityErrorKind::missingMachServiceName:
        return QStringLiteral("The launchd property list names no service.");
    case IdentityErrorKind::missingSMPrivilegedExecutables:
        return QStringLiteral("The application's property list declares no privileged helper.");
    }
    return detail;
}

// Goes from the header to the section table, from there to the name table, and then to the first
// section with the wanted name. The descriptor stays open and remains the caller's to close.
std::expected<QByteArray, IdentityError> readElfSection(int fd, const char* section) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::unexpected(fail(IdentityErrorKind::unreadable, QString::fromLocal8Bit(std::strerror(errno))));
    const auto fileSize = static_cast<Elf64_Off>(info.st_size);
    Elf64_Ehdr header{};
    // A file shorter than the header fails here as well and is reported as having no ELF header.
    if (!readAt(fd, &header, sizeof(header), 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return std::unexpected(fail(IdentityErrorKind::notExecutable, QStringLiteral("no ELF header")));
    }
    // The header is read straight into the host's structure without swapping bytes, so its larger
    // fields mean something only when class and byte order match. ET_DYN is accepted because
    // position-independent executables carry that type.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        (header.e_type != ET_EXEC && header.e_type != ET_DYN)) {
        return std::unexpected(
            fail(IdentityErrorKind::notExecutable, QStringLiteral("not a 64-bit little-endian executable")));
    }
    if (header.e_machine != kMachine) {
        return std::unexpected(fail(IdentityErrorKind::wrongArchitecture, QString::number(header.e_machine)));
    }
    // The table's offset is compared with the file size first, so the subtraction cannot wrap
    // around. With a table at 9000 in a file of 10000 bytes, 1000 bytes remain: 15 entries of 64
    // bytes fit (960), and 16 (1024) are refused.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum ||
        header.e_shoff > fileSize || header.e_shnum * sizeof(Elf64_Shdr) > fileSize - header.e_shoff) {
        return std::unexpected(fail(IdentityErrorKind::notExecutable, QStringLiteral("malformed section table")));
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!readAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), static_cast<off_t>(header.e_shoff))) {
        return std::unexpected(fail(IdentityErrorKind::unreadable, QStringLiteral("section table")));
    }
    // A NOBITS section takes no space in the file, so its offset and size describe nothing that
    // can be read. Subtracting instead of adding offset and size keeps huge values from
    // overflowing.
    auto inFile = [&](const Elf64_Shdr& s) {
        return s.sh_type != SHT_NOBITS && s.sh_offset <= fileSize && s.sh_size <= fileSize - s.sh_offset;
    };
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (!inFile(names) || names.sh_size > kMaxSectionSize) {
        return std::unexpected(fail(IdentityErrorKind::notExecutable, QStringLiteral("malformed section names")));
    }
    std::string nameTable(names.sh_size, '\0');
    if (!readAt(fd, nameTable.data(), nameTable.size(), static_cast<off_t>(names.sh_offset))) {
        return std::unexpected(fail(IdentityErrorKind::unreadable, QStringLiteral("section names")));
    }
    const std::string wanted(section);
    for (const auto& s : sections) {
        // sh_name is an offset into the name table. Below the table's size, the text from there
        // ends at the latest at the zero that std::string keeps after its last character, even
        // when the table lacks a terminator.
        if (s.sh_name >= nameTable.size()) continue;
        if (std::string(nameTable.c_str() + s.sh_name) != wanted) continue;
        // Only the wanted section has to lie within the file and the limit; a malformed section of
        // another name does not matter.
        if (!inFile(s) || s.sh_size > kMaxSectionSize) {
            return std::unexpected(
                fail(IdentityErrorKind::notExecutable, QStringLiteral("malformed section ") + section));
        }
        // Zero bytes at the end are cut off before the return, so padding does not reach the XML
        // parser. A section of nothing but zeros comes back empty, which parsePropertyList
        // refuses.
        QByteArray bytes(static_cast<qsizetype>(s.sh_size), '\0');
        if (!readAt(fd, bytes.data(), bytes.size(), static_cast<off_t>(s.sh_offset))) {
            return std::unexpected(fail(IdentityErrorKind::unreadable, QString::fromLatin1(section)));
        }
        while (bytes.endsWith('\0')) bytes.chop(1);
        return bytes;
    }
    return std::unexpected(fail(IdentityErrorKind::sectionMissing, QString::fromLatin1(section)));
}

std::expected<QByteArray, IdentityError> readElfSection(const QString& path, const char* section) {
    auto file = openRegularFile(path);
    if (!file) return std::unexpected(fail(IdentityErrorKind::unreadable, file.error()));
    // The result is kept until the descriptor is closed, so that a failed read closes it too.
    auto result = readElfSection(file->fd, section);
    ::close(file->fd);
    return result;
}

std::expected<QVariantMap, IdentityError> parsePropertyList(const QByteArray& xml) {
    if (xml.isEmpty()) return std::unexpected(fail(IdentityErrorKind::invalidPropertyList, QStringLiteral("empty")));
    plist_t root = nullptr;
    // Success is judged by root, which stays null when the text cannot be parsed.
    plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &root);
    if (!root)
        return std::unexpected(
            fail(IdentityErrorKind::invalidPropertyList, QStringLiteral("not XML property list text")));
    // The type is read and the values are copied before the tree is freed; nothing below may use
    // root again.
    bool isDictionary = plist_get_node_type(root) == PLIST_DICT;
    QVariant value = isDictionary ? toVariant(root, 0) : QVariant();
    plist_free(root);
    if (!isDictionary)
        return std::unexpected(
            fail(IdentityErrorKind::invalidPropertyList, QStringLiteral("the top value is no dictionary")));
    return value.toMap();
}

std::expected<QVariantMap, IdentityError> ownEmbeddedPropertyList(const char* section) {
    // The kernel's link to the running image does not depend on the current folder or on how the
    // program was called.
    auto bytes = readElfSection(QStringLiteral("/proc/self/exe"), section);
    if (!bytes) return std::unexpected(bytes.error());
    return parsePropertyList(*bytes);
}

}  // namespace plix::helper
