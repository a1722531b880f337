#pragma once

#include <QLineEdit>
#include <QString>
#include <QTest>

namespace KestrovaTest {

// Types into a field as a user's keystrokes would, so the field reports the edit as typed;
// an empty text clears it.
inline void typeInto(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

} // namespace KestrovaTest
