/*
 * Writes small ini and module files into a temporary directory, lets the one TConfiguration object
 * read them, and checks the snapshot, the error text and the service selection that follow. The
 * fixture makes that directory the program directory and resets the object around each of its
 * tests, because both outlive a single test. A module file has to be there before the read, or its
 * entry is left out. Results come from Snapshot() after a read, and the last test takes snapshots
 * while other threads keep reading files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "infra_temp_dir.h"
#include "infrastructure/Configuration.h"

namespace fenk {
namespace {

class Configuration : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramDir(home.Path());
        config().ResetForTests();
    }
    void TearDown() override {
        config().ResetForTests();
        // The program directory is shared by the whole process; an empty name puts back the
        // default, the directory of the executable.
        SetProgramDir("");
    }
    static TConfiguration& config() { return TConfiguration::Instance(); }
    // The content is a mere word: reading the configuration needs the file to exist, not to be a
    // loadable module.
    void AddModule(const std::string& name) const { home.Write("WebServices/" + name, "module"); }
    // Replaces FENK.INI on each call, so one test can try several texts. A snapshot taken earlier
    // has to be fetched again to see the new result.
    bool Read(const std::string& ini) const {
        home.Write("FENK.INI", ini);
        return config().ReadConfiguration("FENK.INI");
    }

    // As a member it is made before SetUp and destroyed after TearDown, so the program directory
    // points to it only while it exists.
    TempDir home;
};

TEST_F(Configuration, TheSingletonIsOneObject) {
    EXPECT_EQ(&TConfiguration::Instance(), &TConfiguration::Instance());
}

TEST_F(Configuration, MissingFileNamesThePath) {
    EXPECT_FALSE(config().HasBeenRead());
    EXPECT_FALSE(config().ReadConfiguration("FENK.INI"));
    // Says that a read was tried, not that it succeeded.
    EXPECT_TRUE(config().HasBeenRead());
    EXPECT_EQ(config().Snapshot()->Error, "FENK.INI not found: " + home.Path() + "FENK.INI");
}

TEST_F(Configuration, MissingServiceDirectoryStopsAfterTheHostSettings) {
    // No Modules directory is made here. The relative name is looked up under the program
    // directory, and the path in the error ends in a slash that the ini text does not have.
    EXPECT_FALSE(Read("[FenkServer]\nPort=8080\nWebServicesMap=Modules\n[Log]\nLevel=4\n"));
    const auto data = config().Snapshot();
    EXPECT_EQ(data->Error, "service directory missing: " + home.Path() + "Modules/");
    EXPECT_EQ(data->Port, 8080);   // read before the failing step
    EXPECT_EQ(data->LogLevel, 0);  // not read any more
}

TEST_F(Configuration, NoUsableServiceNamesTheFile) {
    // With the module in place, Olo=0 is the only thing that keeps the entry out.
    AddModule("Nb_Olo.so");
    EXPECT_FALSE(Read("[WebServices]\nOlo=0\n[Olo]\nOmschrijving=x\nDll=Nb_Olo.so\n"));
    EXPECT_EQ(config().Snapshot()->Error, "no usable service entry in " + home.Path() + "FENK.INI");
    // After a failed read no service can be selected, even by the name of a module that exists.
    EXPECT_FALSE(config().SelectService("Nb_Olo.so").has_value());
}

TEST_F(Configuration, NoUsableServiceSaysWhyEachEntryWasLeftOut) {
    AddModule("Other.so");  // makes the directory
    EXPECT_FALSE(
        Read("[WebServices]\nOlo=1\nAnder=1\n[Olo]\nOmschrijving=x\nDll=Nb_Olo.so\n[Ander]\nDll=A.so\n"));
    // The reasons follow the order of [WebServices] and are joined with semicolons. A.so does not
    // exist either, but an entry gets one reason: the missing Omschrijving.
    EXPECT_EQ(config().Snapshot()->Error, "no usable service entry in " + home.Path() +
                                              "FENK.INI: [Olo] module file not found: " + home.Path() +
                                              "WebServices/Nb_Olo.so; [Ander] has no Omschrijving");
}

TEST_F(Configuration, PersonalDataStaysHiddenUnlessSwitchedOffInSoManyWords) {
    AddModule("Nb_Olo.so");
    const std::string rest = "[WebServices]\nOlo=1\n[Olo]\nOmschrijving=OLO\nDll=Nb_Olo.so\n";
    struct Case {
        const char* line;
        bool hidden;
    };
    // Hiding is the side to err on: a missing, empty or unknown value such as "ja" keeps it on. F,
    // 0 and Nee switch it off, and " f " shows that blanks and letter case do not matter.
    for (const Case& c :
         {Case{"", true}, Case{"VerbergPersoonsgegevens=T\n", true},
          Case{"VerbergPersoonsgegevens=ja\n", true}, Case{"VerbergPersoonsgegevens=\n", true},
          Case{"VerbergPersoonsgegevens=F\n", false}, Case{"verbergpersoonsgegevens= f \n", false},
          Case{"VerbergPersoonsgegevens=0\n", false}, Case{"VerbergPersoonsgegevens=Nee\n", false}}) {
        // The tried line has to come before rest, which opens [WebServices]; after it, the key
        // would no longer belong to [Log].
        ASSERT_TRUE(Read("[Log]\nLevel=7\n" + std::string(c.line) + rest));
        EXPECT_EQ(config().Snapshot()->HidePersonalData, c.hidden) << c.line;
    }
}

TEST_F(Configuration, DefaultsWithoutAHostSection) {
    AddModule("Nb_Olo.so");
    ASSERT_TRUE(Read("[WebServices]\nOlo=1\n[Olo]\nOmschrijving=OLO\nDll=Nb_Olo.so\n"));
    const auto data = config().Snapshot();
    EXPECT_EQ(data->Error, "");
    EXPECT_EQ(data->ListenAddress, "127.0.0.1");
    EXPECT_EQ(data->Port, 80);
    EXPECT_EQ(data->WebServicesDir, home.Path() + "WebServices/");
    EXPECT_EQ(data->ProgramDir, home.Path());
    EXPECT_EQ(data->TargetNameSpace, kDefaultTargetNameSpace);
    EXPECT_EQ(data->LogLevel, 0);
    EXPECT_EQ(data->LogFilePath, "");
    EXPECT_EQ(data->MaxRequestBytes, 64LL * 1024 * 1024);
    EXPECT_EQ(data->CryptKeys.key, 0x3A7D);
    EXPECT_EQ(data->CryptKeys.multiplier, 52845);
    EXPECT_EQ(data->CryptKeys.addend, 22719);
    EXPECT_TRUE(data->FolderMappings.empty());
    ASSERT_EQ(data->Services.size(), 1u);
    const TWebService& service = data->Services[0];
    EXPECT_EQ(service.DllPath, home.Path() + "WebServices/Nb_Olo.so");
    EXPECT_EQ(service.DllFileName, "Nb_Olo.so");
    EXPECT_EQ(service.DllName, "Nb_Olo");
    // The entry has neither Driver nor Port, so this is the port a service gets by default.
    EXPECT_EQ(service.Port, 1521);
    // An absent User gives an empty string, not nullopt; nullopt is kept for a name that could not
    // be decoded.
    EXPECT_EQ(service.User, "");
    EXPECT_EQ(service.OdbcDriver, "");
}

TEST_F(Configuration, AllSettingsAreRead) {
    AddModule("Nb_Olo.so");
    // Other keys than the defaults, so the names below decode only if the keys are taken from the
    // file.
    const TCryptKeys keys{0x1234, 40000, 123};
    ASSERT_TRUE(Read(
        "[FenkServer]\nListenAddress=0.0.0.0\nPort=0x1F90\nTargetNameSpace=urn:fenk\n"
        "CryptKey=0x1234\nCryptMultiplier=40000\nCryptAddend=123\nMaxRequestBytes=1048576\n"
        "[Log]\nLevel=4\nBestand=logs/fenk.log\n"
        "[TestData]\nEen=1\nTwee=0\nDrie=0x2\n"
        "[FolderMappings]\nD:=zaken\n\\\\server\\share=/srv/share\nLeeg=\n"
        "[WebServices]\nOlo=1\n"
        "[Olo]\nOmschrijving=OLO\nDll=Nb_Olo.so\nDriver=PGS\nHost=db.local\nPort=0x1538\n"
        "Instance=inst\nDatabase=fenk\nUser=" +
        Encrypt("gebruiker", keys) + "\nPassword=" + Encrypt("geheim", keys) + "\nOdbcDriver=FreeTDS\n"));
    const auto data = config().Snapshot();
    EXPECT_EQ(data->ListenAddress, "0.0.0.0");
    // Numbers may be written in hexadecimal: 0x1F90 is 8080, and the service port 0x1538 is 5432.
    EXPECT_EQ(data->Port, 8080);
    EXPECT_EQ(data->TargetNameSpace, "urn:fenk");
    EXPECT_EQ(data->MaxRequestBytes, 1048576);
    EXPECT_EQ(data->LogLevel, 4);
    EXPECT_EQ(data->LogFilePath, home.Path() + "logs/fenk.log");
    // Keys with a value other than zero are listed, in the order of the file: Drie=0x2 counts,
    // Twee=0 does not.
    EXPECT_EQ(data->TestDataKeys, (std::vector<std::string>{"Een", "Drie"}));
    using Mapping = std::pair<std::string, std::string>;
    // A relative target is put under the program directory, an absolute one stays as it is, and
    // Leeg is dropped because it has no target.
    EXPECT_EQ(data->FolderMappings,
              (std::vector<Mapping>{{"D:", home.Path() + "zaken"}, {"\\\\server\\share", "/srv/share"}}));
    ASSERT_EQ(data->Services.size(), 1u);
    const TWebService& service = data->Services[0];
    EXPECT_EQ(service.Driver, "PGS");
    EXPECT_EQ(service.Host, "db.local");
    EXPECT_EQ(service.Port, 5432);
    EXPECT_EQ(service.Instance, "inst");
    EXPECT_EQ(service.Database, "fenk");
    EXPECT_EQ(service.User, "gebruiker");
    // The text from the file is kept next to the decoded name.
    EXPECT_EQ(service.UserAsWritten, Encrypt("gebruiker", keys));
    EXPECT_EQ(service.Password, "geheim");
    EXPECT_EQ(service.OdbcDriver, "FreeTDS");
}

TEST_F(Configuration, WhichEntriesAreUsable) {
    AddModule("Nb_Olo.so");
    AddModule("Other.so");
    // Seven of the nine entries fall out: Off is 0, Wordy is not a number, NoText has no
    // description, NoFile names a missing module, NoDll names none, Gone has no section, and the
    // password of Plain is not encoded. The sections stand in another order than the list, so the
    // checks below also show that the list decides the order.
    ASSERT_TRUE(Read(
        "[WebServices]\nOff=0\nWordy=True\nNoText=1\nNoFile=1\nNoDll=1\nPlain=1\nFirst=1\nSecond=1\nGone=1\n"
        "[Off]\nOmschrijving=off\nDll=Nb_Olo.so\n"
        "[Plain]\nOmschrijving=plain\nDll=Nb_Olo.so\nPassword=geheim\n"
        "[Wordy]\nOmschrijving=wordy\nDll=Nb_Olo.so\n"
        "[NoText]\nDll=Nb_Olo.so\n"
        "[NoFile]\nOmschrijving=nofile\nDll=Missing.so\n"
        "[NoDll]\nOmschrijving=nodll\n"
        "[First]\nOmschrijving=first\nDll=Nb_Olo.so\nUser=4G\n"
        "[Second]\nOmschrijving=second\nDll=Nb_Olo.so\n"));
    const auto data = config().Snapshot();
    ASSERT_EQ(data->Services.size(), 2u);
    EXPECT_EQ(data->Services[0].Omschrijving, "first");
    EXPECT_EQ(data->Services[1].Omschrijving, "second");
    // A user name written plain is used as written; it has no decoded form.
    EXPECT_EQ(data->Services[0].User, std::nullopt);
    EXPECT_EQ(data->Services[0].UserAsWritten, "4G");
    // A password written plain cannot be the one meant: its entry is left out, saying why.
    const auto& skipped = data->SkippedServices;
    EXPECT_TRUE(std::any_of(skipped.begin(), skipped.end(), [](const std::string& why) {
        return why.find("[Plain] Password is not encoded") != std::string::npos;
    })) << ::testing::PrintToString(skipped);
    // The reasons end up in the error text when no entry is usable, so a password must not appear
    // in them.
    for (const std::string& why : skipped) EXPECT_EQ(why.find("geheim"), std::string::npos) << why;
}

TEST_F(Configuration, SeveralDatabaseServersPerEntry) {
    AddModule("Nb_Olo.so");
    struct Case {
        const char* keys;
        std::vector<TDatabaseServer> servers;  // empty: the entry is left out
        const char* attrs;                     // the target_session_attrs the sessions get
        const char* why;                       // the reason it was left out
    };
    // One port is used for every host, or each host has its own: "5432, 0x1539" gives db1 5432 and
    // db2 5433. Without TargetSessionAttrs one host gets an empty value and several get
    // read-write; a value that is given is put in lower case, and holds for a single host too.
    const Case cases[] = {
        {"Host=db1\nPort=5432\n", {{"db1", 5432}}, "", ""},
        {"Host=db1, db2\nPort=5432\n", {{"db1", 5432}, {"db2", 5432}}, "read-write", ""},
        {"Host=db1,db2\nPort=5432, 0x1539\n", {{"db1", 5432}, {"db2", 5433}}, "read-write", ""},
        {"Host=db1,db2\nPort=5432\nTargetSessionAttrs=Primary\n",
         {{"db1", 5432}, {"db2", 5432}},
         "primary",
         ""},
        {"Host=db1\nPort=5432\nTargetSessionAttrs=any\n", {{"db1", 5432}}, "any", ""},
        {"Host=db1,db2\nPort=5432,5433,5434\n",
         {},
         "",
         "[Olo] Port lists 3 ports for 2 hosts (one port for all, or one per host): Host=db1,db2"},
        {"Host=db1\nPort=5432,5433\n",
         {},
         "",
         "[Olo] Port lists 2 ports for 1 host (one port for all, or one per host): Host=db1"},
        {"Host=db1,db2\nPort=5432,x\n", {}, "", "[Olo] Port list 5432,x: 'x' is not a port number"},
        {"Host=db1,,db2\nPort=5432\n", {}, "", "[Olo] Host list has an empty element: Host=db1,,db2"},
        {"Host=db1,db2\nTargetSessionAttrs=writable\n",
         {},
         "",
         "[Olo] TargetSessionAttrs writable is none of any, read-write, read-only, primary, standby, "
         "prefer-standby"},
    };
    for (const Case& c : cases) {
        const std::string entry =
            std::string("[Olo]\nOmschrijving=OLO\nDll=Nb_Olo.so\nDriver=PGS\n") + c.keys;
        SCOPED_TRACE(entry);
        // Not asserted at once, since the cases without servers expect the read to fail: Olo is
        // the only entry, so leaving it out leaves nothing usable.
        const bool usable = Read("[WebServices]\nOlo=1\n" + entry);
        const auto data = config().Snapshot();
        if (c.servers.empty()) {
            EXPECT_FALSE(usable);
            // Compares the whole list, so there has to be exactly one reason with exactly this
            // text.
            EXPECT_EQ(data->SkippedServices, std::vector<std::string>{c.why});
            continue;
        }
        ASSERT_TRUE(usable);
        const TServerList servers = DatabaseServersOf(data->Services[0]);
        EXPECT_EQ(servers.error, "");
        EXPECT_EQ(servers.servers, c.servers);
        // The single Port field holds the port of the first server.
        EXPECT_EQ(data->Services[0].Port, c.servers[0].port);
        EXPECT_EQ(EffectiveTargetSessionAttrs(data->Services[0]), c.attrs);
    }
}

TEST_F(Configuration, SqlServerFailoverKeys) {
    AddModule("Nb_Olo.so");
    ASSERT_TRUE(
        Read("[WebServices]\nOlo=1\n[Olo]\nOmschrijving=OLO\nDll=Nb_Olo.so\nDriver=MSS\n"
             "Host=sql1,1433\nFailoverPartner=sql2\nMultiSubnetFailover=T\n"));
    const auto data = config().Snapshot();
    const TWebService& service = data->Services[0];
    EXPECT_EQ(service.Host, "sql1,1433");  // SQL Server's own host,port: passed on as written
    EXPECT_EQ(service.FailoverPartner, "sql2");
    EXPECT_TRUE(service.MultiSubnetFailover);
    // A comma in SQL Server's Host is not a list: the entry stays usable as before.
    EXPECT_TRUE(
        Read("[WebServices]\nOlo=1\n[Olo]\nOmschrijving=OLO\nDll=Nb_Olo.so\nDriver=sql\nHost=sql1,\n"));
}

TEST_F(Configuration, SelectServiceMatchesTheModuleNameIgnoringCase) {
    AddModule("Nb_Olo.so");
    // Both files have the module name Nb_Olo, so A and B compete for each name tried below.
    AddModule("Nb_Olo.dll");
    ASSERT_TRUE(
        Read("[WebServices]\nA=1\nB=1\n"
             "[A]\nOmschrijving=a\nDll=Nb_Olo.dll\n"
             "[B]\nOmschrijving=b\nDll=Nb_Olo.so\n"));
    // Directory, extension and letter case play no part in the match, and the first entry of the
    // list wins. So even "Nb_Olo.so" selects A, whose Dll is Nb_Olo.dll.
    for (const char* name : {"Nb_Olo.so", "NB_OLO.SO", "nb_olo.dll", "/opt/x.y/Nb_Olo.so", "Nb_Olo"}) {
        const std::optional<TWebService> service = config().SelectService(name);
        ASSERT_TRUE(service.has_value()) << name;
        EXPECT_EQ(service->Omschrijving, "a") << name;
    }
    EXPECT_FALSE(config().SelectService("Other.so").has_value());
}

TEST(ModuleName, CutsTheLastDotAndWhatFollows) {
    struct Case {
        const char* file;
        const char* name;
    };
    // The directory is cut off as well, and only a dot in the file name counts: "/dir.x/Nb_Olo"
    // keeps its full name, and "a.b.so" loses only ".so".
    for (const Case& c : {Case{"Nb_Olo.dll", "Nb_Olo"}, Case{"Nb_Olo.so", "Nb_Olo"}, Case{"a.b.so", "a.b"},
                          Case{"noext", "noext"}, Case{"/dir.x/Nb_Olo", "Nb_Olo"},
                          Case{"/dir/Nb_Olo.so", "Nb_Olo"}, Case{"", ""}}) {
        EXPECT_EQ(ModuleNameFromFile(c.file), c.name) << c.file;
    }
}

TEST(ProgramDirectory, DefaultsToTheExecutablesDirectory) {
    SetProgramDir("");
    // On Linux this link points to the running executable. The slash is added because ProgramDir()
    // ends in one, as the check with "/srv/fenk" also shows.
    const std::string exeDir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(ProgramDir(), exeDir);
    SetProgramDir("/srv/fenk");
    EXPECT_EQ(ProgramDir(), "/srv/fenk/");
    SetProgramDir("");
}

TEST_F(Configuration, ReadersNeverSeeAHalfBuiltConfiguration) {
    AddModule("Nb_Olo.so");
    // The two texts differ in name space, number of services and description together, so a mix of
    // both can be recognised in a single snapshot.
    std::string one =
        "[FenkServer]\nTargetNameSpace=urn:one\n[WebServices]\nA=1\n[A]\nOmschrijving=one\nDll=Nb_Olo.so\n";
    std::string three = "[FenkServer]\nTargetNameSpace=urn:three\n[WebServices]\n";
    for (const char* key : {"A", "B", "C"}) three += std::string(key) + "=1\n";
    for (const char* key : {"A", "B", "C"})
        three += "[" + std::string(key) + "]\nOmschrijving=three\nDll=Nb_Olo.so\n";
    home.Write("ONE.INI", one);
    home.Write("THREE.INI", three);
    // A first read before the threads start: a reader that came before it would find no services
    // and count that as an inconsistency.
    ASSERT_TRUE(config().ReadConfiguration("ONE.INI"));

    std::atomic<bool> stop{false};
    std::atomic<int> inconsistent{0};
    std::atomic<int> failedReads{0};
    std::vector<std::thread> threads;
    for (const char* file : {"ONE.INI", "THREE.INI"}) {
        // file is copied because the loop variable changes. The rest is held by reference, which
        // works because the threads are all joined before the test ends.
        threads.emplace_back([&, file] {
            for (int i = 0; i < 300; ++i) {
                if (!config().ReadConfiguration(file)) ++failedReads;
            }
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (!stop) {
                // One snapshot serves all the comparisons; fetching it again for each field could
                // pair fields of two different reads.
                const auto data = config().Snapshot();
                const bool isOne = data->TargetNameSpace == "urn:one" && data->Services.size() == 1;
                const bool isThree = data->TargetNameSpace == "urn:three" && data->Services.size() == 3;
                bool same = isOne || isThree;
                for (const TWebService& s : data->Services)
                    same = same && s.Omschrijving == (isOne ? "one" : "three");
                if (!same) ++inconsistent;
                // Both files have a usable entry for this module, so the selection may not fail at
                // any moment, not even while a file is being read.
                if (!config().SelectService("Nb_Olo.so").has_value()) ++inconsistent;
            }
        });
    }
    // The first two threads are the ones that read files, and they end by themselves after 300
    // rounds. The others run until stop is set, so joining one of them earlier would wait for
    // ever.
    threads[0].join();
    threads[1].join();
    stop = true;
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(inconsistent, 0);
    EXPECT_EQ(failedReads, 0);
}

}  // namespace
}  // namespace fenk
