// Writes the plug-in's resource folder: the HRTF sets, the ITD and ILD models and the studio
// rooms. The build runs it once per change of the generator and copies nothing by hand, so a
// failed write must stop the build: every failure exits non-zero with a one-line reason.
//
//   zentrova_resources --kemar <measured set> --out <folder> [--out <folder> ...]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <future>
#include <string>
#include <vector>

#include <unistd.h>

#include "ModelParameters.h"
#include "Provenance.h"
#include "ResourceSets.h"
#include "RoomVoicing.h"
#include "ShoeboxRoom.h"

namespace fs = std::filesystem;

namespace
{
    [[noreturn]] void fail (const std::string& reason)
    {
        std::fprintf (stderr, "zentrova_resources: %s\n", reason.c_str());
        std::exit (1);
    }

    double secondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    /** Creates the folder and removes the SOFA files a previous run left there, so that a
        renamed or dropped file does not linger in the deliverable. */
    void prepareFolder (const fs::path& folder)
    {
        std::error_code error;
        fs::create_directories (folder, error);

        if (error || ! fs::is_directory (folder))
            fail ("cannot create folder " + folder.string());

        for (const auto& entry : fs::directory_iterator (folder, error))
            if (entry.is_regular_file() && entry.path().extension() == ".sofa")
                if (! fs::remove (entry.path(), error) || error)
                    fail ("cannot remove stale file " + entry.path().string());

        if (error)
            fail ("cannot read folder " + folder.string());
    }

    void write (const fs::path& folder, const std::string& name, sofa::HrirSet set)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto path = folder / name;
        resources::addProvenance (name, set);

        if (const auto reason = sofa::writeSimpleFreeFieldHrir (path.string(), set); ! reason.empty())
            fail ("cannot write " + path.string() + ": " + reason);

        std::printf ("  %-34s %8.1f kB  written in %.2f s\n", name.c_str(), double (fs::file_size (path)) / 1000.0, secondsSince (start));
    }
}

static int run (int argc, char** argv)
{
    fs::path kemar;
    std::vector<fs::path> outputs;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        if (i + 1 >= argc)
            fail ("missing value after " + argument);

        if (argument == "--kemar")
            kemar = argv[++i];
        else if (argument == "--out")
            outputs.emplace_back (argv[++i]);
        else
            fail ("unknown argument " + argument);
    }

    if (kemar.empty() || outputs.empty())
        fail ("usage: zentrova_resources --kemar <measured set> --out <folder> [--out <folder> ...]");

    if (! fs::is_regular_file (kemar))
        fail ("measured HRTF set not found: " + kemar.string());

    const auto start = std::chrono::steady_clock::now();

    // An unwritable destination fails before the seconds of computing, not after.
    for (const auto& output : outputs)
        prepareFolder (output);

    // Computing runs in parallel; writing does not, because netCDF and HDF5 are not thread-safe.
    auto sphere = std::async (std::launch::async, resources::makeSphereHrtfSet);
    auto measured = std::async (std::launch::async, resources::makeMeasuredHrtfSet, kemar.string());
    auto ild = std::async (std::launch::async, resources::makeIldModelSets);
    const auto itd = resources::makeItdModelSet();

    const auto& folder = outputs.front();
    std::printf ("zentrova_resources: writing %s\n", folder.string().c_str());

    write (folder, resources::measuredHrtfFileName, measured.get());

    // The rooms are voiced for the chain with the HRTF set a new instance plays, as shipped.
    const RoomVoicing voicing ((folder / resources::measuredHrtfFileName).string());
    std::vector<std::future<sofa::HrirSet>> rooms;
    for (size_t r = 0; r < models::rooms.size(); ++r)
        rooms.push_back (std::async (std::launch::async, resources::makeRoomSet, r, std::cref (voicing)));
    write (folder, resources::sphereHrtfFileName, sphere.get());

    for (const auto& model : ild.get())
    {
        write (folder, resources::ildModelFileName (model.sampleRate), model.set);
        std::printf ("    fit within %.2f dB from %.0f Hz to %.0f Hz\n", model.maxFitErrorDb, models::ildFitLowHz, models::ildFitHighHz);
    }

    for (size_t r = 0; r < rooms.size(); ++r)
    {
        sofa::HrirSet set;

        try
        {
            set = rooms[r].get();
            resources::voiceAtReferencePosition (set, r, voicing, (fs::temp_directory_path() / ("zentrova-room-" + std::to_string (::getpid()) + ".sofa")).string());
        }
        catch (const std::exception& e)
        {
            fail (e.what());
        }

        write (folder, models::rooms[r].fileName, set);
        const ShoeboxRoom shoebox (models::rooms[r], models::roomSampleRate);
        std::printf ("    %s: RT60 %.3f s, mixing time %.1f ms, %d samples per channel\n",
                     models::rooms[r].description, shoebox.reverberationTime(), shoebox.mixingTimeSeconds() * 1000.0, shoebox.getSamplesPerChannel());

        // As modelled for the source ahead at ear height (the fifth measurement).
        const auto perChannel = (size_t) shoebox.getSamplesPerChannel();
        const std::vector<float> ahead (set.impulseResponses.begin() + (long) (4 * 2 * 9 * perChannel),
                                        set.impulseResponses.begin() + (long) ((4 * 2 + 1) * 9 * perChannel));
        std::printf ("    direct-to-reverberant ratio at 1 m predicted %+.1f dB;", RoomVoicing::predictedRatioDb (models::eyringAbsorptionArea (models::rooms[r]), 1.0));
        for (int order = 0; order < 4; ++order)
        {
            const auto deviation = voicing.deviation (ahead, perChannel, order);
            std::printf (" order %d: %+.1f dB, spectrum within %.1f dB (RMS %.1f)%s", order,
                         10.0 * std::log10 (voicing.directEnergyAtOneMetre() / (0.1 * deviation.energy)), deviation.maxDb, deviation.rmsDb, order < 3 ? ";" : "\n");
        }
    }

    std::error_code error;

    // The build knows a finished folder by its ITD model, so that file comes last everywhere:
    // a run that fails part-way leaves it missing, and the next build runs again.
    write (folder, resources::itdModelFileName, itd);

    // The other deliverables get byte-identical copies of the folder's SOFA files.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator (folder))
        if (entry.is_regular_file() && entry.path().extension() == ".sofa" && entry.path().filename() != resources::itdModelFileName)
            files.push_back (entry.path());
    files.push_back (folder / resources::itdModelFileName);

    for (size_t o = 1; o < outputs.size(); ++o)
        for (const auto& file : files)
            if (fs::copy_file (file, outputs[o] / file.filename(), fs::copy_options::overwrite_existing, error); error)
                fail ("cannot copy " + file.string() + " to " + outputs[o].string() + ": " + error.message());

    std::printf ("zentrova_resources: %zu folder(s) in %.1f s\n", outputs.size(), secondsSince (start));
    return 0;
}

int main (int argc, char** argv)
{
    // Whatever a model throws ends the build with one line, not an abort.
    try
    {
        return run (argc, argv);
    }
    catch (const std::exception& e)
    {
        fail (e.what());
    }

    return 1;
}
