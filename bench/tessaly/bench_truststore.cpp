// The main window on p11-kit's trust module (the machine's CA store, read-only tokens),
// offscreen: the time from creating the window to its first complete tree, against the
// layer's own read of the same tokens (module loaded, certificates listed and decoded,
// as the window reads them), side by side in one run. Every certificate's name passes
// through the escaper of shown texts on the way to its row.
//
//   bench_truststore [rounds, default 9] [module, default p11-kit's trust module]
//
// Every figure is the median of the rounds; the window and the layer take turns in
// going first. A round whose tree misses rows, or that shows a message box, stops the run.

#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "WindowBench.h"
#include "MainWindow.h"
#include "PKCS11Certificate.h"
#include "PKCS11Context.h"
#include "PKCS11Slot.h"
#include "PKCS11Token.h"
#include "ProviderTreeWidget.h"
#include "Resources.h"
#include "pkcs11provider.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Quote;
using bench::CountRows;
using bench::PrepareWindowRun;
using bench::ModalGuard;
using bench::Seconds;

const char kProvider[] = "Trust";

// The layer alone: load the module, open each token and build every certificate.
unsigned long RunLayer(const std::string& module, double* seconds)
{
    CTSYException sink;
    Clock::time_point a = Clock::now();
    CPKCS11Context context(module.c_str(), kProvider, &sink);
    unsigned long n = 0;
    for (unsigned long i = 0; i < (unsigned long)context.GetSlotCount(); ++i) {
        CPKCS11Slot* slot = context.GetSlot(i);
        if (!slot || !slot->IsTokenPresent() || !slot->IsTokenRecognized())
            continue;
        CPKCS11Token* token = slot->GetToken();
        if (!token->OpenSessionAsAllowed())
            throw std::runtime_error(std::string("layer: no session: ") + sink.what());
        token->ReadObjects();
        for (unsigned long k = 0; k < token->GetCertificateCount(); ++k)
            if (CPKCS11Certificate* c = token->GetCertificate(k))
                n += c->IsDecoded() ? 1 : 0;
    }
    *seconds = Seconds(a, Clock::now());
    return n;
}

// Rows under the token rows (slot rows are the top level, token rows their children).
int ObjectRows(QTreeWidget* tree)
{
    int n = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* slot = tree->topLevelItem(i);
        for (int j = 0; j < slot->childCount(); ++j)
            n += CountRows(slot->child(j)) - 1;
    }
    return n;
}

double RunWindow(unsigned long certificates)
{
    Clock::time_point a = Clock::now();
    std::unique_ptr<MainWindow> window(new MainWindow);
    window->show();
    // Layout and first paint of what start-up built.
    QApplication::processEvents();
    Clock::time_point b = Clock::now();
    CPKCS11Provider* provider = nullptr;
    for (const auto& entry : window->GetProviders())
        provider = entry.second;
    CProviderTreeWidget* tree = provider ? provider->GetTreeWidget() : nullptr;
    if (!tree || ObjectRows(tree) != int(certificates))
        throw std::runtime_error("window: " + std::to_string(tree ? ObjectRows(tree) : -1) + " rows, " +
                                 std::to_string(certificates) + " certificates");
    window.reset();
    QApplication::processEvents();
    return Seconds(a, b);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 9;
    const std::string module = argc > 2 ? argv[2] : "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so";
    if (rounds <= 0) {
        fprintf(stderr, "usage: %s [rounds] [module]\n", argv[0]);
        return 2;
    }
    const char* envTmp = getenv("TMPDIR");
    std::string tmpl = std::string(envTmp && *envTmp ? envTmp : "/tmp") + "/tessaly-bench-trust-XXXXXX";
    if (!mkdtemp(&tmpl[0])) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl.c_str(), home = dir + "/home";
    int status = 0;
    try {
        if (access(module.c_str(), R_OK) != 0)
            throw std::runtime_error("no module " + module);
        if (system(("mkdir -p " + Quote(home + "/.Veskora")).c_str()) != 0)
            throw std::runtime_error("mkdir");
        PrepareWindowRun(home, kProvider, module);
        QApplication app(argc, argv);
        tessaly::InitResources();
        ModalGuard modals;

        // One round of each unmeasured, to warm caches.
        double layer = 0;
        const unsigned long certificates = RunLayer(module, &layer);
        if (!certificates) {
            // A machine without a CA store: nothing to time.
            printf("the module lists no certificate\n");
            throw 0;
        }
        RunWindow(certificates);
        std::vector<double> layerTimes, windowTimes;
        for (int r = 0; r < rounds; ++r) {
            double w = 0;
            if (r % 2) {
                w = RunWindow(certificates);
                RunLayer(module, &layer);
            } else {
                RunLayer(module, &layer);
                w = RunWindow(certificates);
            }
            layerTimes.push_back(layer);
            windowTimes.push_back(w);
        }
        if (modals.Seen())
            throw std::runtime_error("a message box showed up");
        const double l = Median(layerTimes), w = Median(windowTimes);
        printf("%lu certificates, median of %d rounds:\n", certificates, rounds);
        printf("  first complete tree  %.4f s; layer's read %.4f s; ratio %.2f\n", w, l, w / l);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_truststore: %s\n", e.what());
        status = 1;
    } catch (int) {
    }
    if (system(("rm -rf " + Quote(dir)).c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", dir.c_str());
    return status;
}
