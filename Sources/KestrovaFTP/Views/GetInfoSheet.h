#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QDialog>

#include "KestrovaCore/Model/RemoteItem.h"
#include "KestrovaFTP/Views/GetInfoRules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Kestrova {

// The Get Info sheet: what the listing knows about the selected items, and their permission
// bits with an optional change inside the selected folders. It changes nothing itself: Apply
// closes the sheet and hands the mode to whoever opened it (the browser window passes it to
// its model, which reports progress and errors).
class GetInfoSheet final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GetInfoSheet)

public:
    // The web address of an item, when the server has one configured.
    using WebAddress = std::function<std::optional<QString>(const RemoteItem&)>;

    // `items` is taken as it is now: a reload of the listing while the sheet is up changes
    // neither what it shows nor what Apply changes.
    GetInfoSheet(std::vector<RemoteItem> items, WebAddress webAddress, QWidget* parent = nullptr);

    const PermissionsEditorState& editor() const { return editor_; }
    QPushButton* applyButton() const { return applyButton_; }
    QCheckBox* permissionBox(int row, int column) const { return boxes_[row * 3 + column]; }
    QLineEdit* octalField() const { return octalField_; }
    QCheckBox* recursiveBox() const { return recursiveBox_; }

signals:
    // Emitted once, after the sheet closed, with the items and the values read at the press.
    void applyRequested(const std::vector<Kestrova::RemoteItem>& items, std::uint16_t mode, bool recursive);

private:
    QWidget* buildHeader(const WebAddress& webAddress);
    QWidget* buildMatrix();
    void apply();
    void refresh();

    const std::vector<RemoteItem> items_;
    PermissionsEditorState editor_;
    QCheckBox* boxes_[9] = {};
    QLineEdit* octalField_ = nullptr;
    QLabel* symbolicLabel_ = nullptr;
    QLabel* octalHint_ = nullptr;
    QCheckBox* recursiveBox_ = nullptr;
    QPushButton* applyButton_ = nullptr;
};

} // namespace Kestrova
