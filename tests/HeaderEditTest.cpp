// The header field takes only what the image can hold: Latin-1 characters.
#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include "Vcl.h"

class HeaderEditTest : public QObject {
  Q_OBJECT

 private slots:
  void RefusesTypingCharactersOutsideLatin1() {
    vcl::TEdit edit(QString(), nullptr);
    // The literals are UTF-8: U+00E9 and U+00FF, the last Latin-1 character, must get in, while
    // U+20AC between them must be dropped without stopping what is typed after it.
    for (const char* typed : {"A", "\xc3\xa9", "\xe2\x82\xac", "\xc3\xbf", "B"}) {
      QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8(typed));
      QApplication::sendEvent(&edit, &key);
    }
    // The literal is split because a hex escape would take the B after it as another digit.
    QCOMPARE(edit.text(), QString::fromUtf8("A\xc3\xa9\xc3\xbf"
                                            "B"));
    QCOMPARE(edit.Text(), std::string("A\xe9\xff"
                                      "B"));
  }
};

QTEST_MAIN(HeaderEditTest)
#include "HeaderEditTest.moc"
