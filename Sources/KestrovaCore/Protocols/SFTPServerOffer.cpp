/*
 * Reads an SSH server's key-exchange message from captured bytes and finds the first kind of
 * algorithm on which the two sides share nothing. Parsing looks for the version line, then walks
 * the binary packet behind it with a cursor that checks the remaining bytes before each read. Any
 * shortfall gives no offer at all, so a comparison never works on half-read lists.
 */
#include "KestrovaCore/Protocols/SFTPServerOffer.h"

#include <cstdint>

namespace Kestrova {

namespace {

constexpr unsigned char keyExchangeInit = 20; // SSH_MSG_KEXINIT
constexpr qsizetype cookieSize = 16;
// A real offer is a few kilobytes; anything claiming more is not one.
constexpr std::uint32_t largestPacket = 256 * 1024;

// A forward cursor over bytes it does not own: the array must outlive it. A failed read ends the
// parse, since the position may already be past a length field.
class Reader {
public:
    Reader(const QByteArray& bytes, qsizetype position) : bytes_(bytes), position_(position) {}

    std::optional<std::uint32_t> number()
    {
        if (bytes_.size() - position_ < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        // The most significant byte comes first: 00 00 01 04 gives 260.
        for (int index = 0; index < 4; ++index)
            value = (value << 8) | static_cast<unsigned char>(bytes_[position_ + index]);
        position_ += 4;
        return value;
    }
    std::optional<unsigned char> byte()
    {
        if (position_ >= bytes_.size())
            return std::nullopt;
        return static_cast<unsigned char>(bytes_[position_++]);
    }
    bool skip(qsizetype count)
    {
        if (bytes_.size() - position_ < count)
            return false;
        position_ += count;
        return true;
    }
    std::optional<QStringList> nameList()
    {
        const auto length = number();
        // Compared as 64-bit values before the cast, so a huge claimed length is refused rather
        // than narrowed.
        if (!length || *length > static_cast<std::uint64_t>(bytes_.size() - position_))
            return std::nullopt;
        const QByteArray names = bytes_.mid(position_, static_cast<qsizetype>(*length));
        position_ += static_cast<qsizetype>(*length);
        // Skipping empty parts makes a zero-length list come out empty, instead of holding one
        // empty name.
        return QString::fromLatin1(names).split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    qsizetype position() const { return position_; }

private:
    const QByteArray& bytes_;
    qsizetype position_;
};

bool shareOne(const QStringList& offered, const QStringList& ours)
{
    for (const QString& name : offered) {
        if (ours.contains(name))
            return true;
    }
    return false;
}

} // namespace

std::optional<SFTPServerOffer> SFTPServerOffer::parse(const QByteArray& firstBytes)
{
    // Lines before the version line are allowed (RFC 4253, 4.2); the binary packets follow it.
    qsizetype lineStart = 0;
    qsizetype packetStart = -1;
    while (lineStart < firstBytes.size()) {
        const qsizetype lineEnd = firstBytes.indexOf('\n', lineStart);
        // The line is still incomplete, so no packet can follow it yet.
        if (lineEnd < 0)
            return std::nullopt;
        if (firstBytes.mid(lineStart, 4) == "SSH-") {
            packetStart = lineEnd + 1;
            break;
        }
        lineStart = lineEnd + 1;
    }
    if (packetStart < 0)
        return std::nullopt;
    Reader packet(firstBytes, packetStart);
    const auto packetLength = packet.number();
    const auto padding = packet.byte();
    // The packet length does not count its own four bytes. With 100 bytes in all and the packet at
    // 20, at most 76 can be claimed.
    if (!packetLength || !padding || *packetLength > largestPacket
        || *packetLength > static_cast<std::uint64_t>(firstBytes.size() - packetStart - 4))
        return std::nullopt;
    if (packet.byte() != keyExchangeInit || !packet.skip(cookieSize))
        return std::nullopt;
    SFTPServerOffer offer;
    // This is the order on the wire, so the lists must stay in it. What follows them in the
    // message is not read.
    for (QStringList* list : {&offer.keyExchange, &offer.hostKey, &offer.encryptionClientToServer,
             &offer.encryptionServerToClient, &offer.macClientToServer, &offer.macServerToClient}) {
        auto names = packet.nameList();
        if (!names)
            return std::nullopt;
        *list = std::move(*names);
    }
    return offer;
}

std::optional<QString> missingCommonAlgorithm(const SFTPServerOffer& offer, const SFTPClientAlgorithms& ours)
{
    const struct {
        const QStringList& offered;
        const QStringList& supported;
        const char* kind;
    } kinds[] = {
        {offer.keyExchange, ours.keyExchange, "key exchange method"},
        {offer.hostKey, ours.hostKey, "host key type"},
        {offer.encryptionClientToServer, ours.encryption, "encryption method"},
        {offer.encryptionServerToClient, ours.encryption, "encryption method"},
        {offer.macClientToServer, ours.mac, "message authentication method"},
        {offer.macServerToClient, ours.mac, "message authentication method"},
    };
    // The table's order decides which kind is reported when several have nothing in common.
    for (const auto& kind : kinds) {
        if (!shareOne(kind.offered, kind.supported)) {
            return QStringLiteral("no %1 in common with the server (it offers %2)")
                .arg(QString::fromLatin1(kind.kind), kind.offered.join(QStringLiteral(", ")));
        }
    }
    return std::nullopt;
}

} // namespace Kestrova
