// KDE's thumbnails, as Dolphin asks for them: each file named on the
// command line listed as a folder listing gives it (its type from its name
// alone, the content looked at later), and a preview asked of KIO, which
// runs kio-extras' thumbnailers; each preview made is saved as
// OUT_DIR/NAME.png, and a line says which were made and which failed.
//
//   kde_thumbnail_test OUT_DIR FILE...   (QT_PLUGIN_PATH naming the Qt 5 plug-in)
#include <KFileItem>
#include <KIO/PreviewJob>
#include <KIO/UDSEntry>

#include <QApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QUrl>

#include <sys/stat.h>

#include <cstdio>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: kde_thumbnail_test OUT_DIR FILE...\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    KFileItemList items;
    for (int i = 2; i < argc; ++i) {
        const QFileInfo file(QString::fromLocal8Bit(argv[i]));
        KIO::UDSEntry entry;
        entry.fastInsert(KIO::UDSEntry::UDS_NAME, file.fileName());
        entry.fastInsert(KIO::UDSEntry::UDS_FILE_TYPE, S_IFREG);
        entry.fastInsert(KIO::UDSEntry::UDS_SIZE, file.size());
        entry.fastInsert(KIO::UDSEntry::UDS_LOCAL_PATH, file.absoluteFilePath());
        // (Delayed types: the name's, as a folder listing gives them.)
        const KFileItem item(entry, QUrl::fromLocalFile(file.absoluteFilePath()), true);
        std::printf("listed %s as %s\n", qPrintable(item.name()), qPrintable(item.mimetype()));
        items << item;
    }
    const QStringList plugins = KIO::PreviewJob::availablePlugins();
    // Larger than the pictures: the thumbnailer gives them unscaled.
    auto *job = KIO::filePreview(items, QSize(512, 512), &plugins);
    job->setIgnoreMaximumSize(true);
    QObject::connect(
        job, &KIO::PreviewJob::gotPreview, [&](const KFileItem &item, const QPixmap &preview) {
            std::printf("made %s\n", qPrintable(item.name()));
            preview.save(out + QLatin1String("/") + item.name() + QLatin1String(".png"));
        });
    QObject::connect(job, &KIO::PreviewJob::failed, [&](const KFileItem &item) {
        std::printf("failed %s\n", qPrintable(item.name()));
    });
    QObject::connect(job, &KJob::result, &application, &QApplication::quit);
    return application.exec();
}
