#pragma once
// One question of the cloud CLI in typed form: the kind of input wanted, the texts to show (terminal escapes taken
// out), the proposed answer and the choices. Built from the prompt bridge's payload; anything malformed in the
// optional entries is left out, and a payload without a request id or a known kind gives no request at all.
#include <QList>
#include <QString>

#include <optional>

#include "platform/json/JsonEncoder.h"

namespace plix {

enum class CloudPromptKind { text, textarea, password, number, confirm, select, multiselect, suggest, pause };

// The wire value of "promptType"; exact and case-sensitive.
std::optional<CloudPromptKind> cloudPromptKind(const QString& rawValue);
QString rawValue(CloudPromptKind kind);

// A value as the platform describes it: a text is itself, a number its shortest decimal form (2, 2.5), a Boolean
// 1 or 0; arrays and objects their compact JSON.
QString cloudPromptText(const platform::json::Value& value);

struct CloudPromptOption {
    platform::json::Value value;  // never null
    QString label;
    // Options are told apart by their label.
    const QString& id() const { return label; }
    bool operator==(const CloudPromptOption&) const = default;
};

struct CloudPromptRequest {
    QString requestId;
    CloudPromptKind kind = CloudPromptKind::text;
    std::optional<QString> label;
    std::optional<QString> hint;
    std::optional<QString> placeholder;
    std::optional<platform::json::Value> defaultValue;  // "default"; JSON null counts as absent
    std::optional<QString> error;
    QList<CloudPromptOption> options;
    std::optional<QString> yes;
    std::optional<QString> no;

    const QString& id() const { return requestId; }
    bool operator==(const CloudPromptRequest&) const = default;

    static std::optional<CloudPromptRequest> fromPayload(const platform::json::Value& payload);
};

}  // namespace plix
