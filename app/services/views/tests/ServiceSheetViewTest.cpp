// The create sheet: its hint, filter and rows, its states from the model's flags, its keys, and a real install.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <random>

#include "app/services/ExtraService.h"
#include "app/services/views/ServiceCards.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServiceSheetView.h"
#include "app/services/views/ServiceViewSettings.h"
#include "app/services/views/tests/ServicesViewsFixture.h"
#include "app/services/tests/LoopbackCatalogue.h"
#include "app/services/tests/ZipArchive.h"
#include "platform/host/Host.h"
#include "tests/support/RootOnly.h"
#include "tests/support/UnprivilegedRun.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

using plix::testing::modelOf;

// These rules are plain functions of text and flags, so they are checked without a sheet or a
// model. A suggested port decides the hint before any comparison: 3307 differs from the default
// 3306 and still gets the "Suggested" text. Without a suggestion the hint needs the port to equal
// the default character for character.
TEST(ServiceSheetRules, PortHintDigitsAndHttpsTypes) {
    struct Case {
        bool suggested;
        QString port, defaultPort, hint;
    };
    const Case cases[] = {
        {true, "3307", "3306", "Suggested · Default port in use"},
        {false, "", "3306", ""},
        {false, "3306", "3306", "Default port"},
        {false, "3308", "3306", ""},
        {false, "03306", "3306", ""},  // the text, not the number
    };
    for (const Case& c : cases)
        EXPECT_EQ(portHintText(c.suggested, c.port, c.defaultPort), c.hint) << c.port.toStdString();
    // Anything but a digit is dropped wherever it stands, and the digits keep their order: the
    // letter, the space and the dash go, leaving 3306.
    EXPECT_EQ(keepPortDigits("33a0 6-"), "3306");
    // The second character is an Arabic-Indic three, a digit to Unicode but not an ASCII one. Only
    // the ASCII 3 may stay, so a general Unicode digit test would break this rule.
    EXPECT_EQ(keepPortDigits("+٣3"), "3");
    EXPECT_EQ(keepPortDigits("abc"), "");
    for (const QString type : {"sorvan", "minio", "rustfs"}) EXPECT_TRUE(offersHttps(type));
    for (const QString type : {"mysql", "redis", "meilisearch", ""}) EXPECT_FALSE(offersHttps(type));
}

// A catalogue entry of our own, beside whatever the distribution offers; the model may release it, else it goes
// with the model.
AvailableService* ownEntry(ServiceViewModel& model, const QString& type, const QString& version, const QString& port) {
    auto* entry = new AvailableService(&model);
    entry->type = type;
    // The label is the type with its first letter raised: "minio" becomes "Minio", which is what
    // the suggested name must begin with in the test below.
    entry->label = type.left(1).toUpper() + type.mid(1);
    entry->version = version;
    entry->defaultPort = port;
    return entry;
}

// Apart from the reset after closing, the test does not wait: each flag set on the model must show
// in the sheet by the time the setter returns. The steps build on each other, so the name, port
// and flags left by one step are the starting point of the next.
TEST(ServiceSheet, FormStatesAndKeysFollowTheModel) {
    auto model = modelOf({});
    ServiceSheetView sheet(*model, true);
    sheet.show();
    EXPECT_TRUE(sheet.latestVersionsBox()->isChecked());
    EXPECT_FALSE(sheet.showsConfirmation());
    EXPECT_EQ(sheet.subtitle(), "Plix installs it and starts it right away.");
    model->setAutoStart(false);
    EXPECT_EQ(sheet.subtitle(), "Plix installs it, ready for you to start.");

    AvailableService* minio = ownEntry(*model, "minio", "RELEASE.2024-01-01T00-00-00Z", "9000");
    model->setSelectedService(minio);
    EXPECT_TRUE(sheet.showsHttpsRow());
    // A new selection replaces the typed name and port with suggestions.
    EXPECT_EQ(model->name().left(5), "Minio");
    EXPECT_EQ(model->port(), "9000");
    EXPECT_EQ(sheet.portHint(), "Default port");
    // Letters typed into Port go at once.
    QTest::keyClicks(sheet.portField(), "1x");
    EXPECT_EQ(model->port(), "90001");
    EXPECT_EQ(sheet.portField()->text(), "90001");
    EXPECT_EQ(sheet.portHint(), "");
    // The port's text does not change here, only the model's suggestion does. The hint must
    // therefore follow the suggestion as well as the field.
    model->setSuggestedPort(QString("90001"));
    EXPECT_EQ(sheet.portHint(), "Suggested · Default port in use");
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    model->setName("");
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    // The name is put back before the phases are tried. With it still empty, Add Service would be
    // disabled anyway and the check during the download would prove nothing.
    model->setName("Objects");

    // The phases, each from its flags; the form is disabled while they run.
    model->setInstalling(true);
    model->setDownloadProgress(0.4);
    EXPECT_EQ(sheet.status(), ServiceSheetView::Status::downloading);
    // The bar counts in thousandths, so a fraction of 0.4 reads 400.
    EXPECT_EQ(sheet.progressBar()->value(), 400);
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    EXPECT_FALSE(sheet.nameField()->isEnabled());
    // Extracting has no flag of its own: it is an install still running whose download fraction
    // has reached 1.
    model->setDownloadProgress(1);
    EXPECT_EQ(sheet.status(), ServiceSheetView::Status::extracting);
    model->setInstalling(false);
    model->setInitializing(true);
    EXPECT_EQ(sheet.status(), ServiceSheetView::Status::initializing);
    // Return does nothing while Add Service is disabled.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    model->setInitializing(false);
    // The record's port, 9001, differs from the 90001 in the form, so the text below shows that
    // the confirmation reads the stored record and not the fields. autoStart is left unset and no
    // such service is listed; the text is then the finished one.
    StoredService stored{
        .id = QUuid::createUuid(), .type = {"minio"}, .name = "Objects", .port = "9001", .version = "1", .source = "s"};
    // The record goes in before the flag that turns the page, so the confirmation has a name and a
    // port to show as soon as it appears.
    model->setRecentlyStoredService(stored);
    model->setInitialized(true);
    EXPECT_TRUE(sheet.showsConfirmation());
    EXPECT_EQ(sheet.confirmationTitle(), "Objects is installed");
    EXPECT_EQ(sheet.confirmationDetail(), "Your Minio server has been initialized on port 9001.");
    EXPECT_TRUE(sheet.closeButton()->isVisible());
    EXPECT_FALSE(sheet.cancelButton()->isVisible());
    // Return closes the confirmation; the form is reset a moment later, not at once.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
    // This is read straight after the key, before any waiting, so a reset done inside the closing
    // itself would fail here. The wait that follows runs the event loop until both the flag and
    // the record are gone.
    EXPECT_TRUE(model->initialized());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->initialized() && !model->recentlyStoredService(); }));
    EXPECT_EQ(model->name(), "");
}

TEST(ServiceSheet, EachShowingStartsInTheFormWithTheNameFocused) {
    auto model = modelOf({});
    // The flag is set before the sheet exists, like a leftover from an earlier confirmation.
    // Showing the sheet has to clear it, or the user would meet the old confirmation instead of
    // the form.
    model->setInitialized(true);
    QWidget window;
    window.show();
    ServiceSheetView sheet(*model, true, &window);
    sheet.show();
    EXPECT_FALSE(model->initialized());
    EXPECT_FALSE(sheet.showsConfirmation());
    // Focus is given through the event loop once the window is active, so it is waited for and not
    // read right after show().
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.nameField()->hasFocus(); }));
    // Escape cancels.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(ServiceSheet, VersionPickerAndCardsOfACategory) {
    auto model = modelOf({});
    ServiceSheetView sheet(*model, true);
    sheet.show();
    // The test does not wait after show(), so the cards and versions are compared with the same
    // entries the sheet was built from, before a reload of the catalogue can put new ones in their
    // place.
    const QList<AvailableService*> before = model->servicesInSelectedCategory();
    // The cards are the first entry of each type; the versions those of the selected type.
    QStringList types;
    for (ServiceCard* card : sheet.cardRow()->cards()) types << card->type();
    // Repeated types are dropped and the first of each keeps its place: entries of types a, a, b
    // give the cards a, b.
    QStringList expected;
    for (AvailableService* entry : before)
        if (!expected.contains(entry->type)) expected << entry->type;
    EXPECT_EQ(types, expected);
    int versions = 0;
    // Each comparison adds 0 or 1. With nothing selected the sum stays 0, and the picker must then
    // be empty and disabled; with one version it holds that version but is still disabled, as
    // there is nothing to choose.
    for (AvailableService* entry : before)
        versions += model->selectedService() && entry->type == model->selectedService()->type;
    EXPECT_EQ(sheet.versionPicker()->count(), versions);
    EXPECT_EQ(sheet.versionPicker()->isEnabled(), versions >= 2);
    // A click on the selected type's card keeps its version.
    if (!before.isEmpty()) {
        AvailableService* selected = model->selectedService();
        // Either way the entry passed has the selected type. If the first entry is of that type it
        // may be another version than the selected one, and that is the case where a careless
        // handler would change the version.
        sheet.selectCard(before.first()->type == selected->type ? before.first() : selected);
        EXPECT_EQ(model->selectedService(), selected);
    }
}

// Each showing of the sheet asks for the catalogue again, which makes new entries: a click on another card then
// selects it, the first time as after a service was added.
TEST(ServiceSheet, ACardClickedAfterTheCatalogueReloadSelectsItsType) {
    auto model = modelOf({});
    QWidget window;
    window.show();
    ServiceSheetView sheet(*model, true, &window);
    for (int showing = 0; showing < 2; ++showing) {
        sheet.show();
        // The reload replaces the entries, so the cards are read only after it has ended, and anew
        // in each turn. Cards kept from before could stand for entries that are gone.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
        const QList<ServiceCard*> cards = sheet.cardRow()->cards();
        if (cards.size() < 2) GTEST_SKIP() << "the distribution offers fewer than two database servers";
        ServiceCard* other = cards[1];
        const QString before = model->selectedService()->type;
        ASSERT_NE(other->type(), before);
        // A real mouse click is sent, not a call of selectCard, so the link from the card to the
        // sheet and on to the model is tested too.
        QTest::mouseClick(other, Qt::LeftButton);
        EXPECT_EQ(model->selectedService()->type, other->type()) << "showing " << showing;
        EXPECT_TRUE(other->isSelected());
        sheet.closeSheet();
        // Closing puts the selection back a little later. Without this wait the second turn could
        // begin with the other type still selected, and the check that the second card differs
        // from the selection would fail.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->selectedService()->type == before; }));
    }
}

// Add Service on the distribution's Redis: initialising, then the confirmation; the server answers. Redis would
// run as root, but the application never is: as root the test runs again as "nobody".
TEST(ServiceSheetOnRealRedis, AddServiceInitialisesAndConfirms) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("redis"))
        PLIX_SKIP_ROOT_ONLY() << "redis-server is needed (scripts/install-deps.sh)";
    auto model = modelOf({});
    ServicesManager& manager = ServicesManager::shared();
    // The guard also runs when an ASSERT returns early, so a server started here does not outlive
    // the test. It is declared after the model and before the sheet, so it stops the servers once
    // the sheet is gone and while the model still exists.
    const auto stopServers = plix::testing::stopExtraServicesOnExit(manager);
    ServiceSheetView sheet(*model, true);
    sheet.show();
    model->setSelectedCategory(AvailableServiceCategory::cacheAndQueue);
    AvailableService* redis = nullptr;
    // A catalogue build of Redis may be in the same category, so the type alone is not enough. The
    // entry must be the distribution's, which needs no download.
    for (AvailableService* entry : model->servicesInSelectedCategory())
        if (entry->type == "redis" && entry->isDistributionBuild()) redis = entry;
    ASSERT_NE(redis, nullptr);
    model->setSelectedService(redis);
    const QString port = QString::number(plix::testing::freeLoopbackPort());
    // The field already holds a port, and typed keys are added to what is there. It is emptied
    // first so that the model ends up with exactly the free port.
    sheet.portField()->clear();
    QTest::keyClicks(sheet.portField(), port);
    ASSERT_EQ(model->port(), port);
    EXPECT_FALSE(sheet.nameField()->text().isEmpty());
    // Initialising can be over between two polls, so the sheet's status is noted each time the
    // flag changes. The signal comes when the flag falls as well, which is why the check below
    // asks whether the phase is contained and not whether it is the only one.
    QList<ServiceSheetView::Status> phases;
    QObject::connect(model.get(), &ServiceViewModel::initializingChanged, [&] { phases << sheet.status(); });
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.showsConfirmation(); }, 60000));
    EXPECT_TRUE(phases.contains(ServiceSheetView::Status::initializing));
    ASSERT_TRUE(model->recentlyStoredService());
    // The record is copied, because the model clears its own when the sheet is reset.
    const StoredService record = *model->recentlyStoredService();
    EXPECT_EQ(record.port, port);
    EXPECT_EQ(sheet.confirmationTitle(), record.name + " is installed");
    plix::testing::saveScreenshot(sheet, "ServiceSheetConfirmation");
    EXPECT_TRUE(plix::testing::answersPing(record, port));
    EXPECT_EQ(model->storedServices().size(), 1);
}

// A build the catalogue host answers 404 for: the progress ends with the alert, the form is back, nothing stored.
TEST(ServiceSheet, AFailedDownloadEndsInTheFormAndStoresNothing) {
    auto model = modelOf({});
    plix::testing::LoopbackCatalogue host;
    host.serve("/api/services/" + platform::host::servicePlatformKey(),
               QStringLiteral(R"([{"type": "valkey", "label": "Valkey", "version": "8.0.1", "default_port": "6380",
                   "categories": ["cache"], "is_available": true, "download_path": "%1/builds/valkey-8.0.1.zip"}])")
                   .arg(host.address())
                   .toStdString());
    // Showing the sheet is what asks for the catalogue, so the address has to be set before
    // show().
    platform::UserDefaults::standard().set(serviceCatalogueDefaultsKey, host.address());
    // The default and the alert handler are shared beyond this test. The handler also captures a
    // local list by reference, so it must be gone once the test returns, an early return from an
    // ASSERT included.
    const auto forget = qScopeGuard([] {
        platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey);
        plix::testing::sharedServicesParts().presentAlert = nullptr;
    });
    QStringList alerts;
    // The handler notes the text and answers at once in place of a dialog, so the test can go on
    // without anyone to press a button.
    plix::testing::sharedServicesParts().presentAlert = [&](const ServiceAlert& alert) {
        alerts << alert.messageText;
        return 0;
    };
    ServiceSheetView sheet(*model, true);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
    // The cards are those of the selected category. The second segment is clicked first, because
    // the Valkey entry is listed under "cache" and has no card until then.
    QTest::mouseClick(sheet.categoryPicker(), Qt::LeftButton, {},
                      sheet.categoryPicker()->segmentRect(1).center().toPoint());
    AvailableService* valkey = nullptr;
    for (ServiceCard* card : sheet.cardRow()->cards())
        if (card->type() == "valkey") QTest::mouseClick(card, Qt::LeftButton);
    valkey = model->selectedService();
    ASSERT_EQ(valkey->type, "valkey");
    // The entry's default port could be in use on the machine running the test. A free one makes
    // sure that the download is the step that fails.
    model->setPort(QString::number(plix::testing::freeLoopbackPort()));
    QList<ServiceSheetView::Status> phases;
    QObject::connect(model.get(), &ServiceViewModel::installingChanged, [&] { phases << sheet.status(); });
    // Return stands for Add Service while that button is enabled; on the confirmation page the
    // same key closes the sheet.
    QTest::keyClick(&sheet, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 30000));
    EXPECT_EQ(alerts, QStringList{"Failed to download Valkey"});
    EXPECT_EQ(phases.first(), ServiceSheetView::Status::downloading);
    EXPECT_EQ(sheet.status(), ServiceSheetView::Status::none);
    EXPECT_FALSE(sheet.showsConfirmation());
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    EXPECT_TRUE(model->storedServices().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(valkey->versionFolder()));
    // The request for the archive must have reached the host. Without this check an install that
    // gave up earlier, and never tried the download, could pass as the failure meant here.
    bool asked = false;
    for (const auto& request : host.received()) asked = asked || request.path == "/builds/valkey-8.0.1.zip";
    EXPECT_TRUE(asked);
}

// A catalogue build of Redis: its server and client start the distribution's, beside some data that does not
// compress.
std::string redisWrapperBuild() {
    // The fixed seed gives the same archive in each run. Random bytes hardly compress, so the
    // archive stays near its 512 KiB (524288 bytes) and leaves something to send in pieces; zeros
    // would shrink to almost nothing.
    std::mt19937 random(7);
    std::string data(512 << 10, '\0');
    for (char& c : data) c = char(random());
    using plix::testing::ZipEntry;
    // Each script uses exec, so the shell is replaced and the process that was started becomes the
    // real Redis, with its arguments passed on unchanged. The mode 0755 has to survive extraction,
    // or the server could not be started from the build's folder.
    return plix::testing::makeZip({
        {.name = "bin/", .kind = ZipEntry::folder, .mode = 0755},
        {.name = "bin/redis-server", .data = "#!/bin/sh\nexec /usr/bin/redis-server \"$@\"\n", .mode = 0755},
        {.name = "bin/redis-cli", .data = "#!/bin/sh\nexec /usr/bin/redis-cli \"$@\"\n", .mode = 0755},
        {.name = "share/data.bin", .data = data},
    });
}

// Serves one archive over loopback in twelve pieces, one every 150 ms, as a distant host would: the client reports its
// progress at most every 100 ms, so an archive that arrives at once shows none on the way.
class PacedDownloadHost : public QObject {
public:
    explicit PacedDownloadHost(QByteArray archive) : archive_(std::move(archive)) {
        // Port 0 lets the system pick a free port, which address() reads back later. EXPECT is
        // used because an ASSERT cannot return from a constructor.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            socket_ = server_.nextPendingConnection();
            connect(socket_, &QTcpSocket::readyRead, this, [this] {
                request_ += socket_->readAll();
                // The request may arrive in several parts, so nothing is sent before the blank
                // line that ends the headers. Once sent_ is above 0 the answer is under way, and
                // further bytes must not start a second one.
                if (sent_ > 0 || !request_.contains("\r\n\r\n")) return;
                // The length is announced up front because the client needs the total to turn the
                // bytes received into a fraction.
                socket_->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(archive_.size()) + "\r\n\r\n");
                // The first piece leaves at once and the timer brings the other eleven, so the
                // whole transfer takes about 11 times 150 ms, or 1.65 seconds.
                sendNext();
                pace_.start();
            });
        });
        pace_.setInterval(150);
        connect(&pace_, &QTimer::timeout, this, &PacedDownloadHost::sendNext);
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1/build.zip").arg(server_.serverPort()); }
    void sendNext() {
        // This ends the timer in two cases: the socket has been deleted, which empties the
        // QPointer, or everything has been sent, which is seen on the tick after the last piece.
        if (!socket_ || sent_ >= archive_.size()) return pace_.stop();
        // Adding 1 rounds the piece up so that no thirteenth is needed, and the minimum trims the
        // last one. With 100 bytes a piece is 100 / 12 + 1 = 9; eleven of them make 99 and the
        // twelfth holds 1.
        const qsizetype piece = std::min<qsizetype>(archive_.size() / 12 + 1, archive_.size() - sent_);
        socket_->write(archive_.mid(sent_, piece));
        sent_ += piece;
        // disconnectFromHost closes only after the pending bytes are written, so the last piece is
        // not cut off.
        if (sent_ == archive_.size()) socket_->disconnectFromHost();
    }
    QByteArray request() const { return request_; }

private:
    QTcpServer server_;
    QTimer pace_;
    // The socket belongs to server_, which made it. The guarded pointer turns null if it is
    // deleted, so a late tick does not write to a dead socket.
    QPointer<QTcpSocket> socket_;
    QByteArray archive_, request_;
    qsizetype sent_ = 0;
};

// Add Service on a catalogue build: downloading with its progress rising, extracting, initialising, the
// confirmation, and the server answers from the build's folder. As root the test runs again as "nobody".
TEST(ServiceSheetOnRealRedis, CatalogueBuildDownloadsWithRisingProgressExtractsAndAnswers) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("redis"))
        PLIX_SKIP_ROOT_ONLY() << "redis-server is needed (scripts/install-deps.sh)";
    auto model = modelOf({});
    ServicesManager& manager = ServicesManager::shared();
    const auto stopServers = plix::testing::stopExtraServicesOnExit(manager);
    plix::testing::LoopbackCatalogue host;
    const std::string archive = redisWrapperBuild();
    PacedDownloadHost download(QByteArray::fromStdString(archive));
    // Two hosts take part: this one serves only the list, and the entry's download path is the
    // full address of the paced host. The stored record's source must later be that second
    // address.
    host.serve("/api/services/" + platform::host::servicePlatformKey(),
               QStringLiteral(R"([{"type": "redis", "label": "Redis", "version": "7.2.4", "default_port": "6379",
                   "categories": ["cache", "queue"], "is_available": true, "download_path": "%1"}])")
                   .arg(download.address())
                   .toStdString());
    platform::UserDefaults::standard().set(serviceCatalogueDefaultsKey, host.address());
    const auto forget = qScopeGuard([] { platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey); });
    ServiceSheetView sheet(*model, true);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isFetchingAvailableServices(); }, 20000));
    model->setSelectedCategory(AvailableServiceCategory::cacheAndQueue);
    AvailableService* build = nullptr;
    // All three conditions are needed, since the distribution's own Redis is listed beside this
    // entry under the same type.
    for (AvailableService* entry : model->availableServices())
        if (entry->type == "redis" && entry->version == "7.2.4" && !entry->isDistributionBuild()) build = entry;
    ASSERT_NE(build, nullptr);
    // A folder left by an earlier run would make the isInstalled check at the end true without
    // this install having done anything.
    ASSERT_FALSE(build->isInstalled());
    model->setSelectedService(build);
    const QString port = QString::number(plix::testing::freeLoopbackPort());
    sheet.portField()->clear();
    QTest::keyClicks(sheet.portField(), port);

    QList<double> progress;
    QList<ServiceSheetView::Status> phases;
    // The phases the sheet shows; between two flags of one step it may read none for a moment.
    const auto note = [&] {
        const ServiceSheetView::Status now = sheet.status();
        // Moments without a status and repeats of the last one are left out. Downloading is noted
        // at many progress steps but enters the list once, so the list can be compared exactly
        // with the three phases.
        if (now != ServiceSheetView::Status::none && (phases.isEmpty() || phases.last() != now)) phases << now;
    };
    QObject::connect(model.get(), &ServiceViewModel::downloadProgressChanged, [&] {
        progress << model->downloadProgress();
        note();
    });
    for (auto signal : {&ServiceViewModel::installingChanged, &ServiceViewModel::initializingChanged})
        QObject::connect(model.get(), signal, note);
    QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.showsConfirmation(); }, 60000));

    // Rising: some values between none and all, never falling, ending whole.
    ASSERT_FALSE(progress.isEmpty());
    QStringList seen;
    for (double fraction : progress) seen << QString::number(fraction);
    // Equal neighbours count as sorted, so a value reported twice is fine; only a fall fails the
    // check. The values are joined into the message to show where it happened.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << seen.join(" ").toStdString();
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0 && p < 1; }));
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    const QList<ServiceSheetView::Status> expected{ServiceSheetView::Status::downloading,
                                                   ServiceSheetView::Status::extracting,
                                                   ServiceSheetView::Status::initializing};
    EXPECT_EQ(phases, expected);
    // Confirmed once the server accepts on its port.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.startState() == ServiceSheetView::StartState::running; }, 30000));
    EXPECT_EQ(sheet.status(), ServiceSheetView::Status::none);
    EXPECT_TRUE(download.request().startsWith("GET /build.zip ")) << download.request().toStdString();
    ASSERT_TRUE(model->recentlyStoredService());
    const StoredService record = *model->recentlyStoredService();
    EXPECT_EQ(record.version, "7.2.4");
    EXPECT_EQ(record.source, download.address());
    EXPECT_TRUE(build->isInstalled());
    EXPECT_TRUE(QFileInfo(build->versionFolder() + "/bin/redis-server").isExecutable());
    EXPECT_TRUE(plix::testing::answersPing(record, port));
    // The server runs from the build's folder.
    ExtraService* running = runningObject(manager, record);
    ASSERT_NE(running, nullptr);
    // The wrapper hands over to the distribution's program, so an answer to the ping does not tell
    // which build was started; the path of the binary does. value(0) gives an empty string for an
    // empty list, so that case fails the check without a crash.
    EXPECT_TRUE(running->serverBinaries().value(0).startsWith(build->versionFolder()))
        << running->serverBinaries().value(0).toStdString();
}

// On a real X server: the sheet over a window, in the form, downloading, initialising and confirmed.
TEST(ServiceSheetOnDisplay, StatesPainted) {
    // Exposure, focus and painting are checked on a real X server, so another Qt platform is a
    // failure here and not a skip.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto model = modelOf({});
    QWidget window;
    window.resize(800, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ServiceSheetView sheet(*model, true, &window);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_TRUE(sheet.isModal() || sheet.windowModality() == Qt::WindowModal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.nameField()->hasFocus(); }));
    plix::testing::saveScreenshot(sheet, "ServiceSheetForm");
    model->setInstalling(true);
    model->setDownloadProgress(0.35);
    // The short wait lets the event loop lay out and paint the new state before the picture is
    // taken.
    QTest::qWait(50);
    EXPECT_TRUE(sheet.progressBar()->isVisible());
    plix::testing::saveScreenshot(sheet, "ServiceSheetDownloading");
    model->setDownloadProgress(1);
    model->setInstalling(false);
    model->setInitializing(true);
    QTest::qWait(50);
    EXPECT_FALSE(sheet.progressBar()->isVisible());
    plix::testing::saveScreenshot(sheet, "ServiceSheetInitialising");
    model->setInitializing(false);
    model->setRecentlyStoredService(StoredService{.id = QUuid::createUuid(),
                                                  .type = {"mariadb"},
                                                  .name = "MariaDB",
                                                  .port = "3306",
                                                  .version = "10.11",
                                                  .source = "s"});
    model->setInitialized(true);
    QTest::qWait(50);
    EXPECT_TRUE(sheet.closeButton()->isVisible());
    plix::testing::saveScreenshot(sheet, "ServiceSheetConfirmed");
    QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.isVisible());
}

// A service stored and then refused its start (its port is another account's): the confirmation says so, with a
// warning in place of the tick, until the service runs. That it waits for the port is the refusal's own, not read
// from the words of a reason: an error that only reads so promises no start.
TEST(ServiceSheetOnDisplay, ARefusedStartIsSaidInPlaceOfTheTick) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto model = modelOf({});
    const StoredService stored{.id = QUuid::createUuid(),
                               .type = {"mariadb"},
                               .name = "MariaDB",
                               .port = "3307",
                               .version = "10.11",
                               .source = "s"};
    // No process is started for this object. Its status is set by hand, so the test controls
    // exactly what the confirmation has to report.
    auto* listed = new ExtraService(stored);
    listed->pid = stored.idText();
    listed->setStatus(ServiceStatus::error, QStringLiteral("Port 3307 is in use by another account"));
    EXPECT_FALSE(listed->waitsForItsPort());
    ServicesManager::shared().appendService(listed);
    // The service is taken out of the manager before it is deleted, so the shared list is not left
    // holding a dead pointer.
    const auto unlist = qScopeGuard([listed] {
        ServicesManager::shared().takeService(listed);
        delete listed;
    });
    ServiceSheetView sheet(*model, true);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    model->setRecentlyStoredService(stored);
    model->setInitialized(true);
    auto* refusal = sheet.findChild<QLabel*>("ServiceRefusal");
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->text(), "MariaDB is not started: Port 3307 is in use by another account.");
    // The reason has the same words as before, but now it comes through the call that marks the
    // port as held. Only this makes waitsForItsPort true and adds the sentence that promises a
    // later start.
    listed->setPortHeldByAnotherAccount(QStringLiteral("Port 3307 is in use by another account"));
    EXPECT_TRUE(listed->waitsForItsPort());
    EXPECT_EQ(refusal->text(),
              "MariaDB is not started: Port 3307 is in use by another account. Plix starts it once "
              "the port is free, or press Start in the Services list.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return refusal->isVisible(); }));
    plix::testing::saveScreenshot(sheet, "ServiceSheetRefusedStart");
    // The running state clears both the warning and the waiting for the port, with no event loop
    // in between.
    listed->setStatus(ServiceStatus::active);
    EXPECT_FALSE(refusal->isVisible());
    EXPECT_FALSE(listed->waitsForItsPort());
}

// The confirmation follows the stored service's first start: "is starting" without a tick until its port
// accepts, then the tick; a start that ends with an error says it failed and why (plain text), offers Try Again,
// which starts that service again, and never shows the tick.
TEST(ServiceSheetOnDisplay, TheConfirmationFollowsTheFirstStart) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto model = modelOf({});
    const auto stored = [](const QString& port) {
        return StoredService{.id = QUuid::createUuid(),
                             .type = {"mariadb"},
                             .name = "MariaDB",
                             .port = port,
                             .autoStart = true,
                             .version = "10.11",
                             .source = "s"};
    };
    const StoredService failing = stored(QString::number(plix::testing::freeLoopbackPort()));
    const quint16 port = plix::testing::freeLoopbackPort();
    const StoredService serving = stored(QString::number(port));
    // The line writes its reason to standard error and ends with status 1, and both have to appear
    // in the refusal. The <i> tags are there to show that the text is displayed as it is and not
    // read as markup.
    auto* ended = new plix::testing::ShellLineService(
        failing, "echo '[ERROR] <i>mariadbd</i>: Please consult the Knowledge Base to run it as root!' >&2; exit 1");
    // This process stays alive without opening a port, which separates a running process from a
    // server that accepts. With exec, stopping the service reaches sleep itself and not a shell
    // around it.
    auto* runs = new plix::testing::ShellLineService(serving, "exec sleep 600");
    // The order matters: the process is stopped and waited for before its pid file is removed, and
    // the object leaves the manager before it is deleted. This also runs after an early return.
    const auto unlist = qScopeGuard([&] {
        for (ExtraService* service : {static_cast<ExtraService*>(ended), static_cast<ExtraService*>(runs)}) {
            service->stop();
            plix::testing::waitUntil([&] { return !service->process->isRunning(); }, 30000);
            service->deletePidFile();
            ServicesManager::shared().takeService(service);
            delete service;
        }
    });
    ServiceSheetView sheet(*model, true);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));

    // Stored and not listed yet: on its way.
    model->setRecentlyStoredService(failing);
    model->setInitialized(true);
    EXPECT_EQ(sheet.startState(), ServiceSheetView::StartState::starting);
    EXPECT_EQ(sheet.status(), ServiceSheetView::Status::starting);
    ServicesManager::shared().appendService(ended);
    ended->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.startState() == ServiceSheetView::StartState::failed; }, 20000));
    EXPECT_TRUE(sheet.confirmationDetail().endsWith(" server failed to start on port " + failing.port + "."))
        << sheet.confirmationDetail().toStdString();
    auto* refusal = sheet.findChild<QLabel*>("ServiceRefusal");
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->text(),
              "MariaDB is not started: Stopped with exit status 1: \u201c[ERROR] <i>mariadbd</i>: "
              "Please consult the Knowledge Base to run it as root!\u201d.");
    EXPECT_EQ(refusal->textFormat(), Qt::PlainText);
    EXPECT_TRUE(refusal->isVisible());
    ASSERT_TRUE(sheet.retryButton()->isVisible());
    EXPECT_TRUE(sheet.closeButton()->isVisible());
    QTest::qWait(50);
    plix::testing::saveScreenshot(sheet, "ServiceSheetStartFailed");
    QTest::mouseClick(sheet.retryButton(), Qt::LeftButton);
    // The first launch was the test's own start() and the second can come only from Try Again. It
    // is waited for before the state, because the state still reads failed from the first run and
    // the next wait would otherwise end at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended->launches == 2; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.startState() == ServiceSheetView::StartState::failed; }, 20000));

    // A start that runs is "starting" until its port accepts, then confirmed.
    ServicesManager::shared().appendService(runs);
    runs->start();
    model->setRecentlyStoredService(serving);
    // The service is active as soon as its process runs, but nothing listens on its port yet, so
    // the sheet must go on saying that it is starting and must not offer Try Again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs->status() == ServiceStatus::active; }, 20000));
    EXPECT_EQ(sheet.startState(), ServiceSheetView::StartState::starting);
    EXPECT_TRUE(sheet.confirmationDetail().endsWith(" server is starting on port " + serving.port + "\u2026"));
    EXPECT_FALSE(sheet.retryButton()->isVisible());
    // The test opens the port itself, as sleep will not. Nothing about the service changes at this
    // point, so the step to running can come only from the port accepting.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.startState() == ServiceSheetView::StartState::running; }, 20000));
    EXPECT_TRUE(sheet.confirmationDetail().endsWith(" server has been initialized on port " + serving.port + "."));
    EXPECT_FALSE(refusal->isVisible());
    EXPECT_EQ(sheet.status(), ServiceSheetView::Status::none);
}

// The confirmation's texts wrap and its reason may show after the page did: at the sheet's size, with the
// application's font and a large one, every text is as tall as it needs and ends above the buttons.
TEST(ServiceSheetOnDisplay, TheConfirmationsTextsEndAboveTheButtons) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto model = modelOf({});
    // The model is shared by both turns and still holds the first confirmation when the second
    // begins. The new sheet clears that when shown, so each turn starts in the form.
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const StoredService stored{.id = QUuid::createUuid(),
                                   .type = {"postgresql"},
                                   .name = "PostgreSQL with a name long enough to wrap over the sheet's width",
                                   .port = "5433",
                                   .autoStart = true,
                                   .version = "15",
                                   .source = "s"};
        auto* listed = new ExtraService(stored);
        ServicesManager::shared().appendService(listed);
        const auto unlist = qScopeGuard([listed] {
            ServicesManager::shared().takeService(listed);
            delete listed;
        });
        ServiceSheetView sheet(*model, true);
        QFont font = sheet.font();
        font.setPointSizeF(font.pointSizeF() * scale);
        sheet.setFont(font);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        model->setRecentlyStoredService(stored);
        model->setInitialized(true);
        QTest::qWait(50);
        // The error comes after the page is already laid out, so the long reason has to make room
        // for itself on a visible page. Setting it earlier would miss that case.
        listed->setStatus(ServiceStatus::error,
                          "Stopped with exit status 1: \u201c2027-01-03 01:50:01.123 UTC [4242] FATAL:  data directory "
                          "\"/home/someone/.local/share/Plix/config/services/0D1F/\" has invalid permissions; "
                          "permissions should be u=rwx (0700) or u=rwx,g=rx (0750)\u201d");
        ASSERT_TRUE(sheet.retryButton()->isVisibleTo(&sheet));
        auto* refusal = sheet.findChild<QLabel*>("ServiceRefusal");
        ASSERT_NE(refusal, nullptr);
        QWidget* page = refusal->parentWidget();
        // A wrapping label's need depends on its width: one that is 40 high but needs 57 at its
        // present width is cut off, and the check fails. The bottom of the refusal and the tops of
        // both buttons are mapped to the sheet, since heights in different parents cannot be
        // compared directly.
        const auto fits = [&] {
            for (QLabel* label : page->findChildren<QLabel*>())
                if (label->isVisible() && label->wordWrap() && label->height() < label->heightForWidth(label->width()))
                    return false;
            const int textsEnd = refusal->mapTo(&sheet, QPoint(0, refusal->height())).y();
            return refusal->isVisible() && textsEnd <= sheet.closeButton()->mapTo(&sheet, QPoint(0, 0)).y() &&
                   textsEnd <= sheet.retryButton()->mapTo(&sheet, QPoint(0, 0)).y();
        };
        // Layouts settle over several passes of the event loop, so the condition is polled until
        // it holds and not tested once.
        EXPECT_TRUE(QTest::qWaitFor(fits, 5000));
        plix::testing::saveScreenshot(sheet, scale == 1.0 ? "ServiceSheetLongReason" : "ServiceSheetLongReasonLarge");
    }
}

// The display tests above need an xcb platform, so this one runs their whole suite on a virtual X
// server.
TEST(ServiceSheet, UnderXvfb) { plix::testing::runOnXvfb("ServiceSheetOnDisplay.*", 4); }

}  // namespace
}  // namespace plix
