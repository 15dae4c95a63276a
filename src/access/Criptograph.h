#pragma once

#include <QString>

#include <cstdint>

// Keyed, reversible, character-by-character stream cipher for stored passwords. The state is 16
// bits; only its high byte is used as key stream, and only the low byte of each character code is
// enciphered, so every cipher character has a code from 0 to 255.
//
// StrNormal is the master: setting Key or StrNormal recomputes StrEncrypt; setting StrEncrypt
// recomputes StrNormal. Set the key first.
class TCriptograph
{
public:
    uint16_t Key() const { return m_key; }
    void setKey(uint16_t key);

    const QString &StrNormal() const { return m_normal; }
    void setStrNormal(const QString &text);

    const QString &StrEncrypt() const { return m_encrypt; }
    void setStrEncrypt(const QString &text);

    static QString Encrypt(const QString &text, uint16_t key);
    static QString Decrypt(const QString &text, uint16_t key);

private:
    uint16_t m_key = 0;
    QString m_normal;
    QString m_encrypt;
};
