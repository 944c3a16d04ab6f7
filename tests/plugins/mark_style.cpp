// A style plugin that leaves a mark: the file "plugin-ran" in the working folder, the moment
// Qt asks it for its style. The program must never load it from what a parts folder says.

#include <QStylePlugin>

#include <fstream>

class MarkStylePlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "mark_style.json")

public:
    QStyle* create(const QString&) override {
        std::ofstream("plugin-ran") << "a style plugin from the folder ran\n";
        return nullptr;
    }
};

#include "mark_style.moc"
