/*
 * Writes an HRIR set as a SOFA SimpleFreeFieldHRIR file in netCDF-4 format.
 * writeSimpleFreeFieldHrir first checks the set's shape with validate, then write creates the
 * file, puts the global attributes, defines the dimensions and variables, leaves define mode and
 * fills in the data. Every netCDF status passes through check, which throws WriteError;
 * NetCdfFile's destructor closes the handle on the way out, and the public function then deletes
 * the partial file and returns the message. An empty returned string means success.
 */
#include "SofaWriter.h"

#include <netcdf.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace sofa
{
namespace
{
    // Ear positions written for a two-receiver set, in metres from the head centre (y to the left).
    // Readers only need them to be symmetric about the centre.
    constexpr double earOffset = 0.09;

    // A distinct type, so that the public function catches only netCDF and SOURCE_DATE_EPOCH
    // failures, while other exceptions pass through untouched.
    struct WriteError : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    // Turns a netCDF status into an exception whose message names the step that failed, followed
    // by the library's own text for the status.
    void check (int status, const std::string& what)
    {
        if (status != NC_NOERR)
            throw WriteError (what + ": " + nc_strerror (status));
    }

    /** The time the data count as made: SOURCE_DATE_EPOCH when the build sets it, so that two
        builds of the same source write the same bytes, else the current time. */
    std::string buildTime()
    {
        auto when = std::time (nullptr);

        // An unset or empty variable keeps the current time.
        if (const char* epoch = std::getenv ("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != 0)
        {
            char* end = nullptr;
            errno = 0;
            const auto seconds = std::strtoll (epoch, &end, 10);

            // end must reach the terminator, so trailing characters such as "12a" are rejected; a
            // nonzero errno catches values out of range for long long.
            if (errno != 0 || *end != 0 || seconds < 0)
                throw WriteError ("SOURCE_DATE_EPOCH is not a count of seconds: " + std::string (epoch));

            when = (std::time_t) seconds;
        }

        std::tm parts {};
        // Formatted in UTC, so the text does not depend on the build machine's time zone; the
        // 19-character result fits in text.
        gmtime_r (&when, &parts);
        char text[32];
        std::strftime (text, sizeof (text), "%Y-%m-%d %H:%M:%S", &parts);
        return text;
    }

    // Defaults for every global attribute; the set's own attributes are applied afterwards and
    // replace any default with the same name.
    std::map<std::string, std::string> globalAttributes (const HrirSet& set)
    {
        const auto now = buildTime();

        std::map<std::string, std::string> attributes {
            { "Conventions", "SOFA" },
            { "Version", "1.0" },
            { "SOFAConventions", "SimpleFreeFieldHRIR" },
            { "SOFAConventionsVersion", "1.0" },
            { "DataType", "FIR" },
            { "RoomType", set.roomType },
            { "APIName", "zentrova_sofa_writer" },
            { "APIVersion", "1.0" },
            { "ApplicationName", "Zentrova" },
            { "ApplicationVersion", "1.0" },
            { "AuthorContact", "" },
            { "Comment", "" },
            { "DatabaseName", "" },
            { "DateCreated", now },
            { "DateModified", now },
            { "History", "" },
            { "License", "No license provided" },
            { "ListenerShortName", "" },
            { "Organization", "" },
            { "Origin", "" },
            { "References", "" },
            { "Source", "" },
            { "Title", "" },
        };

        for (const auto& [name, value] : set.attributes)
            attributes[name] = value;

        return attributes;
    }

    // Returns an empty string when the set can be written, otherwise the first rule it breaks.
    std::string validate (const HrirSet& set)
    {
        const auto m = static_cast<size_t> (set.numMeasurements);
        const auto r = static_cast<size_t> (set.numReceivers);
        const auto n = static_cast<size_t> (set.numSamples);

        // The counts are checked before any size comparison, because m, r and n come from casting
        // possibly negative ints to size_t.
        if (set.numMeasurements <= 0)
            return "numMeasurements must be positive";
        if (set.numReceivers <= 0)
            return "numReceivers must be positive";
        if (set.numSamples <= 0)
            return "numSamples must be positive";
        if (set.sourcePositions.size() != m * 3)
            return "sourcePositions holds " + std::to_string (set.sourcePositions.size())
                   + " values, expected " + std::to_string (m * 3);
        if (set.impulseResponses.size() != m * r * n)
            return "impulseResponses holds " + std::to_string (set.impulseResponses.size())
                   + " values, expected " + std::to_string (m * r * n);
        // Delays may be absent (written as zeros), one per receiver, or one per receiver for each
        // measurement.
        if (! set.delays.empty() && set.delays.size() != r && set.delays.size() != m * r)
            return "delays holds " + std::to_string (set.delays.size()) + " values, expected "
                   + std::to_string (r) + " or " + std::to_string (m * r);
        if (set.roomType.empty())
            return "roomType is empty";

        return {};
    }

    /** Owns an open netCDF file and closes it on every path out. */
    struct NetCdfFile
    {
        // -1 marks a handle that is not open, both before nc_create succeeds and after write
        // closes the file itself.
        int id = -1;

        ~NetCdfFile()
        {
            if (id >= 0)
                nc_close (id);
        }

        void putText (int varId, const std::string& name, const std::string& value)
        {
            check (nc_put_att_text (id, varId, name.c_str(), value.size(), value.c_str()), "attribute " + name);
        }

        // Every variable is a double; dims lists dimension ids in order, outermost first.
        int defineVariable (const std::string& name, std::initializer_list<int> dims)
        {
            const std::vector<int> dimIds (dims);
            int varId = -1;
            check (nc_def_var (id, name.c_str(), NC_DOUBLE, static_cast<int> (dimIds.size()), dimIds.data(), &varId),
                   "variable " + name);
            return varId;
        }

        int definePosition (const std::string& name, std::initializer_list<int> dims, const std::string& type, const std::string& units)
        {
            const auto varId = defineVariable (name, dims);
            putText (varId, "Type", type);
            putText (varId, "Units", units);
            return varId;
        }

        void put (int varId, const std::vector<double>& values, const std::string& name)
        {
            check (nc_put_var_double (id, varId, values.data()), "writing " + name);
        }
    };

    void write (const std::string& path, const HrirSet& set)
    {
        const auto m = static_cast<size_t> (set.numMeasurements);
        const auto r = static_cast<size_t> (set.numReceivers);
        const auto n = static_cast<size_t> (set.numSamples);

        NetCdfFile file;
        // NC_CLOBBER replaces any existing file at path.
        check (nc_create (path.c_str(), NC_NETCDF4 | NC_CLOBBER, &file.id), "creating " + path);

        for (const auto& [name, value] : globalAttributes (set))
            file.putText (NC_GLOBAL, name, value);

        int dimI, dimC, dimR, dimE, dimN, dimM;
        check (nc_def_dim (file.id, "I", 1, &dimI), "dimension I");
        check (nc_def_dim (file.id, "C", 3, &dimC), "dimension C");
        check (nc_def_dim (file.id, "R", r, &dimR), "dimension R");
        check (nc_def_dim (file.id, "E", 1, &dimE), "dimension E");
        check (nc_def_dim (file.id, "N", n, &dimN), "dimension N");
        check (nc_def_dim (file.id, "M", m, &dimM), "dimension M");

        const auto listenerPosition = file.definePosition ("ListenerPosition", { dimI, dimC }, "cartesian", "metre");
        const auto listenerUp = file.definePosition ("ListenerUp", { dimI, dimC }, "cartesian", "metre");
        const auto listenerView = file.definePosition ("ListenerView", { dimI, dimC }, "cartesian", "metre");
        const auto receiverPosition = file.definePosition ("ReceiverPosition", { dimR, dimC, dimI }, "cartesian", "metre");
        const auto sourcePosition = file.definePosition ("SourcePosition", { dimM, dimC }, "spherical", "degree, degree, metre");
        const auto emitterPosition = file.definePosition ("EmitterPosition", { dimE, dimC, dimI }, "cartesian", "metre");

        // Stored whole and uncompressed: libmysofa 1.3.1 copies a chunked variable into place a
        // byte at a time, with four divisions for each, which made opening a room take most of a
        // second; a contiguous one it reads in one go. The files grow to their data's size.
        const auto ir = file.defineVariable ("Data.IR", { dimM, dimR, dimN });
        check (nc_def_var_chunking (file.id, ir, NC_CONTIGUOUS, nullptr), "laying out Data.IR");

        const auto samplingRate = file.defineVariable ("Data.SamplingRate", { dimI });
        file.putText (samplingRate, "Units", "hertz");

        // With one measurement, m * r equals r, so the smaller [I][R] layout holds the same
        // values.
        const bool delayPerMeasurement = set.delays.size() == m * r && m > 1;
        const auto delay = delayPerMeasurement ? file.defineVariable ("Data.Delay", { dimM, dimR })
                                               : file.defineVariable ("Data.Delay", { dimI, dimR });

        check (nc_enddef (file.id), "ending definitions");

        file.put (listenerPosition, { 0.0, 0.0, 0.0 }, "ListenerPosition");
        file.put (listenerUp, { 0.0, 0.0, 1.0 }, "ListenerUp");
        file.put (listenerView, { 1.0, 0.0, 0.0 }, "ListenerView");

        // The layout is [receiver][coordinate], so index 1 is receiver 0's y and index 4 is
        // receiver 1's y: the first receiver gets +0.09 m (left) and the second -0.09 m. Any
        // further receivers stay at the centre.
        std::vector<double> receivers (r * 3, 0.0);
        if (r >= 2)
        {
            receivers[1] = earOffset;
            receivers[4] = -earOffset;
        }
        file.put (receiverPosition, receivers, "ReceiverPosition");

        file.put (sourcePosition, set.sourcePositions, "SourcePosition");
        file.put (emitterPosition, { 0.0, 0.0, 0.0 }, "EmitterPosition");
        // Copied into a vector of doubles, because put writes doubles into an NC_DOUBLE variable.
        file.put (ir, std::vector<double> (set.impulseResponses.begin(), set.impulseResponses.end()), "Data.IR");
        file.put (samplingRate, { set.sampleRate }, "Data.SamplingRate");

        // The buffer's size follows the layout chosen above. Whatever the caller gave is copied
        // in: r values, or m * r values.
        std::vector<double> delays (delayPerMeasurement ? m * r : r, 0.0);
        if (! set.delays.empty())
            std::copy (set.delays.begin(), set.delays.begin() + static_cast<long> (delays.size()), delays.begin());
        file.put (delay, delays, "Data.Delay");

        // The id is cleared before closing, so that if nc_close fails and check throws, the
        // destructor does not close the same handle a second time.
        const auto id = file.id;
        file.id = -1;
        check (nc_close (id), "closing " + path);
    }
}

// Values are written as given, NaN and infinity included, so that readers can be tried on bad data;
// only the shape of the set is checked.
std::string writeSimpleFreeFieldHrir (const std::string& path, const HrirSet& set)
{
    // A set with a bad shape is refused before anything is created, so no file at path is touched.
    if (auto reason = validate (set); ! reason.empty())
        return reason;

    try
    {
        write (path, set);
    }
    catch (const WriteError& e)
    {
        // Removes the partly written file; the result of std::remove is not checked.
        std::remove (path.c_str());
        return e.what();
    }

    return {};
}
}
