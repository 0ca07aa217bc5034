// The Qt image plug-in of Spectrum 512 pictures, for Qt 5 and Qt 6 alike:
// QImage, QImageReader and every program on them (KDE's viewers and its
// file manager's thumbnails among them) read .spu, .spc and .sps files.
//
// Whether a device holds a picture is told from its bytes: the packed kinds
// by their signature, "SP" and a zero word; the uncompressed kind, which has
// none, only when the reader was asked for it by name (the file's
// extension), and then by its size, 51,104 bytes or more.
//
// The picture is read from the device as the program reads a pipe: the
// library says after each try how many bytes in all it wants, and no more
// are read, so whatever follows the picture stays in the device.  It is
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

bool is_packed(QIODevice *device) {
    const QByteArray start = device->peek(sizeof packed_signature);
    return start.size() == sizeof packed_signature &&
           std::memcmp(start.constData(), packed_signature, sizeof packed_signature) == 0;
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
        if (is_packed(device)) return true;
        return format == "spu" && device->peek(S512_SPU_SIZE).size() >= S512_SPU_SIZE;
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
    // Appends more bytes from the device, waiting for a pipe's or socket's
    // to come; false if the device ends first.
    static bool read_more(QIODevice *source, QByteArray &bytes, qint64 more) {
        while (more > 0) {
            const QByteArray piece = source->read(more);
            if (piece.isEmpty() && !(source->isSequential() && source->waitForReadyRead(30000)))
                return false;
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
        if (format == "spu" || format == "spc" || format == "sps") return CanRead;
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
