#include "access/Criptograph.h"

#include <QTest>

namespace {
QString codes(std::initializer_list<int> list)
{
    QString s;
    for (int c : list)
        s += QChar(static_cast<char16_t>(c));
    return s;
}
} // namespace

class TstCriptograph : public QObject
{
    Q_OBJECT

private slots:
    // Vectors worked out by hand: the first cipher character is the first byte XOR the key's high
    // byte; the state then becomes (byte + state) * 28104 + 50822 modulo 65536.
    void vectors_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("cipher");
        // 2958 = 0x0B8E: 'A' ^ 0x0B = 'J'; state (65 + 2958) * 28104 + 50822 = 9022 = 0x233E;
        // 'B' ^ 0x23 = 'a'.
        QTest::newRow("AB under 2958") << 2958 << "AB"
                                       << "Ja";
        QTest::newRow("default password")
            << 2958 << "840917" << codes({51, 115, 131, 44, 249, 151});
        QTest::newRow("key below 256 keeps first") << 255 << "A"
                                                   << "A";
        QTest::newRow("key 0") << 0 << "xyz" << codes({120, 69, 244});
        QTest::newRow("empty") << 2958 << ""
                               << "";
        // Only the low byte of a code unit is enciphered: U+0141 behaves as 0x41.
        QTest::newRow("high byte dropped") << 2958 << QString(QChar(0x0141)) << "J";
    }
    void vectors()
    {
        QFETCH(int, key);
        QFETCH(QString, plain);
        QFETCH(QString, cipher);
        TCriptograph c;
        c.setKey(static_cast<uint16_t>(key));
        c.setStrNormal(plain);
        QCOMPARE(c.StrEncrypt(), cipher);
        TCriptograph d;
        d.setKey(static_cast<uint16_t>(key));
        d.setStrEncrypt(cipher);
        QCOMPARE(d.StrNormal().size(), plain.size());
        for (qsizetype i = 0; i < plain.size(); ++i)
            QCOMPARE(d.StrNormal()[i].unicode(), char16_t(plain[i].unicode() & 0xFF));
    }

    void everyByteRoundTrips_data()
    {
        QTest::addColumn<int>("key");
        for (int key : {0, 1, 255, 256, 2958, 65535})
            QTest::newRow(QByteArray::number(key)) << key;
    }
    void everyByteRoundTrips()
    {
        QFETCH(int, key);
        // Each byte at every position of a long text, so each byte meets many key states.
        QString plain;
        for (int round = 0; round < 4; ++round)
            for (int b = 0; b < 256; ++b)
                plain += QChar(static_cast<char16_t>((b * 7 + round) & 0xFF));
        const QString cipher = TCriptograph::Encrypt(plain, static_cast<uint16_t>(key));
        QCOMPARE(cipher.size(), plain.size());
        for (QChar ch : cipher)
            QVERIFY(ch.unicode() < 256);
        QCOMPARE(TCriptograph::Decrypt(cipher, static_cast<uint16_t>(key)), plain);
    }

    void settersRecompute()
    {
        TCriptograph c;
        QCOMPARE(c.Key(), uint16_t(0));
        c.setStrNormal(QStringLiteral("senha"));
        const QString underZero = c.StrEncrypt();
        c.setKey(2958); // re-enciphers StrNormal under the new key
        QCOMPARE(c.StrNormal(), QStringLiteral("senha"));
        QCOMPARE(c.StrEncrypt(), TCriptograph::Encrypt(QStringLiteral("senha"), 2958));
        QVERIFY(c.StrEncrypt() != underZero);
        // Setting the cipher text under a wrong key gives another text, not an error.
        c.setKey(1);
        c.setStrEncrypt(TCriptograph::Encrypt(QStringLiteral("senha"), 2958));
        QVERIFY(c.StrNormal() != QStringLiteral("senha"));
        QCOMPARE(c.StrNormal().size(), 5);
    }
};

QTEST_GUILESS_MAIN(TstCriptograph)
#include "tst_criptograph.moc"
