/*
 * Overloads of PrintTo for four Qt value types, placed between Qt's namespace macros because
 * GoogleTest finds PrintTo by argument-dependent lookup, which searches the namespace in which the
 * argument's type is declared.
 */
#pragma once

#include <ostream>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

// GoogleTest prints Qt values through these, so failing assertions show readable text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* stream)
{
    *stream << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const QDateTime& date, std::ostream* stream)
{
    *stream << date.toString(Qt::ISODateWithMs).toStdString();
}
inline void PrintTo(const QUuid& id, std::ostream* stream)
{
    *stream << id.toString().toStdString();
}
QT_END_NAMESPACE
