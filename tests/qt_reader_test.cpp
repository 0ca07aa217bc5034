// Qt's image reading, through the built plug-in on the plug-in path (Qt 5
// and Qt 6 each build this test): every example read by QImage and by
// QImageReader equals the library's own 8-bit decoding of it, the palette
// reading the picture asks for; a reader told only bytes knows a packed
// picture and no other; pieces from a slow device give the same picture; a
// damaged and a truncated picture are InvalidDataError, with the library's
// words in Qt's warnings.
//
// With TYPES_DIR (XDG_DATA_DIRS naming the installed file types), Qt's file
// types too: by name alone a .spc is a compressed picture, by name and
// content a picture so named is, and a PKCS#7 bundle so named (in TYPES_DIR:
// picture.spc, bundle.spc in DER, pem.spc) is a bundle.
//
//   qt_reader_test EXAMPLES_DIR [TYPES_DIR]   (QT_PLUGIN_PATH naming the built plug-in)
#include <spectrum512.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

int failures = 0;
QByteArray warnings;

void check(bool holds, const char *what, const QString &name) {
    if (!holds) {
        std::fprintf(stderr, "FAIL: %s: %s\n", qPrintable(name), what);
        ++failures;
    }
}

void keep_warning(QtMsgType, const QMessageLogContext &, const QString &message) {
    warnings += message.toUtf8() + '\n';
}

QByteArray read_file(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        std::exit(2);
    }
    return file.readAll();
}

// What the library decodes from the bytes, as the plug-in must show them.
QImage expected_image(const QByteArray &bytes, const QString &name) {
    const QByteArray file_name = name.toLocal8Bit();
    const s512_options options = {S512_AUTO, S512_PALETTE_AUTO, 1, file_name.constData(),
                                  S512_CODE_PLAIN};
    QImage image(S512_WIDTH, S512_HEIGHT, QImage::Format_RGB888);
    QByteArray pixels(S512_PIXELS_SIZE, Qt::Uninitialized);
    if (s512_decode(bytes.constData(), size_t(bytes.size()), &options, nullptr,
                    reinterpret_cast<unsigned char *>(pixels.data())) != 0)
        return {};
    for (int y = 0; y < S512_HEIGHT; ++y)
        std::memcpy(image.scanLine(y), pixels.constData() + y * S512_WIDTH * 3, S512_WIDTH * 3);
    return image;
}

bool same_pixels(QImage image, const QImage &expected) {
    if (image.isNull() || image.size() != expected.size()) return false;
    image = image.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        if (std::memcmp(image.constScanLine(y), expected.constScanLine(y), S512_WIDTH * 3) != 0)
            return false;
    return true;
}

// A pipe's worth at a time: a sequential device that gives at most seven
// bytes a read, and after its bytes nothing more, however long it is
// waited for (a peer that stalls); it counts the waits asked of it.
class Trickle : public QIODevice {
  public:
    explicit Trickle(QByteArray bytes) : bytes_(std::move(bytes)) { open(ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return bytes_.size() - offset_ + QIODevice::bytesAvailable();
    }
    bool waitForReadyRead(int) override {
        ++waits;
        return false;
    }
    int waits = 0;

  protected:
    qint64 readData(char *data, qint64 size) override {
        const qint64 piece = std::min<qint64>({size, 7, bytes_.size() - offset_});
        std::memcpy(data, bytes_.constData() + offset_, size_t(piece));
        offset_ += piece;
        return piece;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

  private:
    QByteArray bytes_;
    qint64 offset_ = 0;
};

void check_damaged(const QByteArray &bytes, const char *format, const char *words,
                   const QString &name) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    warnings.clear();
    const QImage image = reader.read();
    check(image.isNull(), "a damaged picture reads", name);
    check(reader.error() == QImageReader::InvalidDataError, "not InvalidDataError", name);
    check(warnings.contains(words), "the library's words are not in Qt's warnings", name);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: qt_reader_test EXAMPLES_DIR [TYPES_DIR]\n");
        return 2;
    }
    if (argc == 3) {
        const QMimeDatabase types;
        const QString dir = QString::fromLocal8Bit(argv[2]) + QLatin1String("/");
        const QString compressed = QLatin1String("image/x-spectrum512-compressed"),
                      bundle = QLatin1String("application/x-pkcs7-certificates");
        const struct {
            const char *file;
            QMimeDatabase::MatchMode mode;
            const QString &expected;
        } cases[] = {
            {"unknown.spc", QMimeDatabase::MatchExtension, compressed},
            {"picture.spc", QMimeDatabase::MatchDefault, compressed},
            {"bundle.spc", QMimeDatabase::MatchDefault, bundle},
            {"pem.spc", QMimeDatabase::MatchDefault, bundle},
        };
        for (const auto &c : cases) {
            const QString path = dir + QLatin1String(c.file);
            const QString got = types.mimeTypeForFile(path, c.mode).name();
            check(got == c.expected, qPrintable(got + QLatin1String(", not ") + c.expected), path);
        }
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    qInstallMessageHandler(keep_warning);

    const QStringList formats = [] {
        QStringList names;
        for (const QByteArray &format : QImageReader::supportedImageFormats())
            names << QString::fromLatin1(format);
        return names;
    }();
    for (const char *key : {"spu", "spc", "sps"})
        check(formats.contains(QLatin1String(key)), "not among Qt's formats", QLatin1String(key));
    const QList<QByteArray> types = QImageReader::supportedMimeTypes();
    for (const char *type :
         {"image/x-spectrum512", "image/x-spectrum512-compressed", "image/x-spectrum512-smooshed"})
        check(types.contains(type), "not among Qt's MIME types", QLatin1String(type));

    for (const char *example : {"demo.spu", "family.spu", "family.spc", "family.sps",
                                "family-planes.sps", "ste.spu", "ste.spc"}) {
        const QString name = QLatin1String(example);
        const QString path = folder + QLatin1Char('/') + name;
        const QByteArray bytes = read_file(path);
        const QImage expected = expected_image(bytes, path);
        check(!expected.isNull(), "the library does not decode it", name);

        check(same_pixels(QImage(path), expected), "QImage(file) differs", name);
        QImageReader reader(path);
        check(reader.canRead(), "QImageReader cannot read the file", name);
        check(reader.size() == QSize(S512_WIDTH, S512_HEIGHT), "the size told", name);
        check(reader.imageFormat() == QImage::Format_RGB888, "the format told", name);
        check(same_pixels(reader.read(), expected), "QImageReader(file) differs", name);

        // From bytes alone: a packed picture by its signature; an
        // uncompressed one, which has none, not without its name.
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader sniffing(&buffer);
        const bool packed = !name.endsWith(QLatin1String(".spu"));
        check(sniffing.canRead() == packed, "told from its bytes", name);
        if (packed)
            check(same_pixels(sniffing.read(), expected_image(bytes, QString())),
                  "the packed picture from bytes differs", name);

        // In pieces, as from a pipe, and only the picture's bytes read.
        Trickle trickle(bytes + QByteArray("after the picture"));
        const QByteArray format = name.section(QLatin1Char('.'), -1).toLatin1();
        QImageReader piecewise(&trickle, format);
        check(same_pixels(piecewise.read(), expected_image(bytes, QLatin1String("x.") + format)),
              "read in pieces differs", name);
        check(trickle.readAll() == "after the picture", "what follows the picture is not left",
              name);
    }

    QByteArray truncated = read_file(folder + QLatin1String("/family.spc"));
    truncated.truncate(1000);
    check_damaged(truncated, "spc", "unexpected end of file", QLatin1String("cut family.spc"));
    QByteArray short_spu = read_file(folder + QLatin1String("/demo.spu"));
    short_spu.chop(1);
    check_damaged(short_spu, "spu", "unexpected end of file", QLatin1String("cut demo.spu"));
    // The bitmap's length cut to its first 1,000 bytes (the palettes kept):
    // its records run past it, in either packed reading.
    const QByteArray whole = read_file(folder + QLatin1String("/family.spc"));
    const int bitmap_length = 29756;
    const QByteArray damaged = whole.left(4) + QByteArray::fromHex("000003e8") + whole.mid(8, 4) +
                               whole.mid(12, 1000) + whole.mid(12 + bitmap_length);
    check_damaged(damaged, "spc", "packed bitmap runs past its length",
                  QLatin1String("damaged family.spc"));
    // Long enough to be an uncompressed picture, but read as the packed kind
    // it is named.
    check_damaged(damaged + QByteArray(51104, '\0'), "spc", "packed bitmap runs past its length",
                  QLatin1String("damaged family.spc, long"));

    // A stalled peer is not waited on, as Qt's own handlers wait on none:
    // the picture ends where the bytes do.
    Trickle stalled(read_file(folder + QLatin1String("/family.spc")).left(4000));
    QImageReader from_stalled(&stalled, "spc");
    warnings.clear();
    check(from_stalled.read().isNull(), "half a picture reads", QLatin1String("stalled"));
    check(stalled.waits == 0, "the stalled device was waited on", QLatin1String("stalled"));
    check(warnings.contains("unexpected end of file"), "not told as cut short",
          QLatin1String("stalled"));

    // A picture named .spu that is too short is damaged, in the library's
    // words, not of an unknown format; a file that starts "SP" and two zero
    // bytes but holds no packed picture's lengths (HPGL) is not claimed.
    // (In a folder of its own: the Qt 5 and Qt 6 tests run side by side.)
    const QTemporaryDir cut_folder;
    const QString cut_path = cut_folder.filePath(QLatin1String("cut.spu"));
    {
        QFile cut(cut_path);
        check(cut.open(QIODevice::WriteOnly) && cut.write(short_spu) == short_spu.size(),
              "cannot write", cut_path);
    }
    QImageReader short_file(cut_path);
    warnings.clear();
    check(short_file.read().isNull(), "a short .spu reads", cut_path);
    check(short_file.error() == QImageReader::InvalidDataError, "not InvalidDataError", cut_path);
    check(warnings.contains("unexpected end of file"), "not told as cut short", cut_path);
    QFile::remove(cut_path);
    QBuffer hpgl;
    hpgl.setData(QByteArray("SP", 2) + QByteArray(2, '\0') + "IN;SP1;PU0,0;PD100,100;" +
                 QByteArray(200, ' '));
    hpgl.open(QIODevice::ReadOnly);
    check(!QImageReader(&hpgl).canRead(), "an HPGL file claimed", QLatin1String("hpgl"));
    // Asked for a packed kind by name, bytes that are none are not claimed.
    QBuffer text;
    text.setData(QByteArray("no picture, only words") + QByteArray(200, ' '));
    text.open(QIODevice::ReadOnly);
    check(!QImageReader(&text, "spc").canRead(), "text claimed as spc", QLatin1String("text"));

    std::printf("Qt %s: %s, %d failed\n", qVersion(), failures == 0 ? "passed" : "failed",
                failures);
    return failures == 0 ? 0 : 1;
}
