// OrvaletManager6 entry point (placeholder until the Manager lands).
#include <QApplication>
#include <QLabel>
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label("Orvalet Manager");
    label.show();
    return app.exec();
}
