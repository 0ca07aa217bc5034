// The Qt image plug-in of Spectrum 512 pictures, for Qt 5 and Qt 6 alike:
// QImage, QImageReader and every program on them (KDE's viewers and its
// file manager's thumbnails among them) read .spu, .spc and .sps files.
//
// Whether a device holds a picture is told from its bytes: the packed kinds
// by their header, "SP", a zero word and two lengths that the library
// takes; the uncompressed kind, which has no signature, whenever the reader
// was asked for it by name (the file's extension), so that a damaged one
// is told as damaged rather than as of no known format.
//
// The picture is read from the device as the program reads a pipe: the
// library says after each try how many bytes in all it wants, and no more
// are read, so whatever follows the picture stays in the device.  As Qt's
// own handlers do, what a sequential device does not have yet is not
// waited for: the picture then ends there.  It is
// shown as its maker saw it (the palette reading the picture asks for), 8
// bits a sample.  A damaged picture is QImageReader's InvalidDataError; the
// library's words for it go to Qt's warning messages, as Qt's own formats
// tell theirs.
#include <spectrum512.h>

#include <QFileDevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSize>
#include <QVariant>

#include <cstring>

namespace {

constexpr char packed_signature[] = {'S', 'P', 0, 0};
constexpr int packed_header_size = 12; // the signature and two 32-bit lengths

// Whether the header is a packed picture's: its signature, and lengths
// with which the library asks for the rest rather than refusing them.
bool is_packed(QIODevice *device) {
    const QByteArray start = device->peek(packed_header_size);
    if (start.size() < packed_header_size ||
        std::memcmp(start.constData(), packed_signature, sizeof packed_signature) != 0)
        return false;
    const s512_options options = {S512_SPC, S512_PALETTE_AUTO, 1, nullptr, S512_CODE_FASTEST};
    s512_info info{};
    QByteArray pixels(S512_PIXELS_SIZE, Qt::Uninitialized);
    return s512_decode(start.constData(), size_t(start.size()), &options, &info,
                       reinterpret_cast<unsigned char *>(pixels.data())) == S512_E_TRUNCATED &&
           info.wanted > size_t(packed_header_size);
}

class SpectrumHandler : public QImageIOHandler {
  public:
    bool canRead() const override {
        if (!canRead(device(), format())) return false;
        if (format().isEmpty()) setFormat("spc");
        return true;
    }

    static bool canRead(QIODevice *device, const QByteArray &format) {
        if (device == nullptr || !device->isReadable()) return false;
        return format == "spu" || is_packed(device);
    }

    bool read(QImage *image) override {
        QIODevice *source = device();
        if (source == nullptr) return false;
        // The file's name breaks the tie between the two packed kinds, as
        // the program's does; without one, the name the reader was given.
        const auto *file = qobject_cast<QFileDevice *>(source);
        const QByteArray name =
            file != nullptr ? file->fileName().toLocal8Bit() : QByteArray("picture.") + format();
        const s512_options options = {S512_AUTO, S512_PALETTE_AUTO, 1, name.constData(),
                                      S512_CODE_FASTEST};
        QImage decoded(S512_WIDTH, S512_HEIGHT, QImage::Format_RGB888);
        if (decoded.isNull()) {
            qWarning("spectrum512: %s", s512_error_text(S512_E_NO_MEMORY));
            return false;
        }
        QByteArray bytes;
        QByteArray pixels(S512_PIXELS_SIZE, Qt::Uninitialized);
        auto *out = reinterpret_cast<unsigned char *>(pixels.data());
        s512_info info{};
        int code;
        while ((code = s512_decode(bytes.constData(), size_t(bytes.size()), &options, &info,
                                   out)) != 0) {
            const qint64 more = qint64(info.wanted) - bytes.size();
            if (more <= 0) break;
            if (!read_more(source, bytes, more)) { // the end came first: what came is read
                code = s512_decode(bytes.constData(), size_t(bytes.size()), &options, &info, out);
                break;
            }
        }
        if (code != 0) {
            qWarning("spectrum512: %s", s512_error_text(code));
            return false;
        }
        for (int y = 0; y < S512_HEIGHT; ++y)
            std::memcpy(decoded.scanLine(y), pixels.constData() + y * S512_WIDTH * 3,
                        S512_WIDTH * 3);
        *image = decoded;
        return true;
    }

    bool supportsOption(ImageOption option) const override {
        return option == Size || option == ImageFormat;
    }

    QVariant option(ImageOption option) const override {
        if (option == Size) return QSize(S512_WIDTH, S512_HEIGHT);
        if (option == ImageFormat) return QImage::Format_RGB888;
        return {};
    }

  private:
    // Appends more bytes from the device, as many as it has; false if it
    // has none left.
    static bool read_more(QIODevice *source, QByteArray &bytes, qint64 more) {
        while (more > 0) {
            const QByteArray piece = source->read(more);
            if (piece.isEmpty()) return false;
            bytes += piece;
            more -= piece.size();
        }
        return true;
    }
};

} // namespace

class SpectrumPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE
                          "spectrum512.json")

  public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override {
        if (s512_kind_named(format.constData()) != S512_AUTO) return CanRead;
        if (!format.isEmpty()) return {};
        return SpectrumHandler::canRead(device, format) ? CanRead : Capabilities();
    }

    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override {
        auto *handler = new SpectrumHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

#include "spectrum512_plugin.moc"
