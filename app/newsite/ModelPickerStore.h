#pragma once
// The AI models offered for building from a prompt, shared by every view that offers one.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace plix {

struct ModelPickerEntry {
    QString id;
    QString label;
    QString providerId;
    QString providerName;
    bool free = false;
    bool operator==(const ModelPickerEntry&) const = default;
};

// The one providers request that may be outstanding: a new one is refused while the last began less than 75 s ago.
struct OpenCodeProviderRequestGate {
    static constexpr qint64 blockingMs = 75'000;

    std::optional<QString> requestId;
    std::optional<QDateTime> requestedAt;

    // The new request's identifier (an upper-case UUID), or none while the last one still blocks.
    std::optional<QString> begin(const QDateTime& now);
    // Clears the request when it is the recorded one (any, when no identifier is given).
    bool finish(const std::optional<QString>& id);
};

class ModelPickerStore : public QObject {
    Q_OBJECT
public:
    static ModelPickerStore& shared();

    const QList<ModelPickerEntry>& entries() const { return entries_; }
    void setEntries(const QList<ModelPickerEntry>& entries);

signals:
    void entriesChanged();

private:
    QList<ModelPickerEntry> entries_;
};

}  // namespace plix
