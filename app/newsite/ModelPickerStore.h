#pragma once
// The AI models offered for building from a prompt, shared by every view that offers one.
#include <QList>
#include <QObject>
#include <QString>

namespace plix {

struct ModelPickerEntry {
    QString id;
    QString label;
    QString providerId;
    QString providerName;
    bool free = false;
    bool operator==(const ModelPickerEntry&) const = default;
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
