/*
 * A keyed stream cipher that works one character at a time, plus a holder that keeps a plain
 * string and its ciphered form in step. Encrypt and Decrypt start from the key as state and feed
 * each plain byte back into the state, so both directions advance through the same sequence of
 * states.
 */
#include "access/Criptograph.h"

namespace {

constexpr uint16_t kMultiplier = 28104;
constexpr uint16_t kIncrement = 50822;

inline uint16_t advance(uint16_t state, unsigned plainByte)
{
    return static_cast<uint16_t>((plainByte + state) * kMultiplier + kIncrement);
}

} // namespace

void TCriptograph::setKey(uint16_t key)
{
    m_key = key;
    m_encrypt = Encrypt(m_normal, m_key);
}

void TCriptograph::setStrNormal(const QString &text)
{
    m_normal = text;
    m_encrypt = Encrypt(m_normal, m_key);
}

void TCriptograph::setStrEncrypt(const QString &text)
{
    m_encrypt = text;
    m_normal = Decrypt(m_encrypt, m_key);
}

QString TCriptograph::Encrypt(const QString &text, uint16_t key)
{
    QString out(text.size(), Qt::Uninitialized);
    uint16_t state = key;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Only the low byte is enciphered, so Decrypt(Encrypt(s)) gives s back only when every
        // code in s is below 256; U+0141 comes back as U+0041.
        const unsigned b = text[i].unicode() & 0xFFu;
        out[i] = QChar(static_cast<char16_t>(b ^ (state >> 8)));
        state = advance(state, b);
    }
    return out;
}

QString TCriptograph::Decrypt(const QString &text, uint16_t key)
{
    QString out(text.size(), Qt::Uninitialized);
    uint16_t state = key;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const unsigned c = text[i].unicode() & 0xFFu;
        // The plain byte is recovered before the state advances, because advance needs the plain
        // byte, not the cipher byte, to stay in step with Encrypt.
        const unsigned plain = c ^ (state >> 8);
        out[i] = QChar(static_cast<char16_t>(plain));
        state = advance(state, plain);
    }
    return out;
}
