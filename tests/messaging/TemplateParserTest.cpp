/*
 * Expands templates through TBasketClientParser and the THVKParsing engine and compares the
 * results with exact texts. The fixture fixes the clock and points the registry store and the
 * runtime folder to temporary directories, so dates and counters are predictable. An expression
 * that can't be resolved stays in the text as written, and failures are reported through OnError.
 * The counter tests start this same executable again as a peer process, which inherits the
 * environment and so works on the same store and mutex.
 */
#include "foundation/Clock.h"
#include "messaging/BasketClientParser.h"
#include "messaging/HVKParsing.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/registry/Registry.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The empty first argument means no padding. This constant must stay above peerStarted, whose
// initialiser can run runPeer: variables of one file are initialised in order of declaration.
const QString counterTemplate = "<<bsk:autoinc(,Shared)>>";

// Started again as "<exe> --qp-peer take <threads> <count>" the executable takes numbers
// from the counter Shared and prints them; as "<exe> --qp-peer hold" it holds the
// counters' mutex until killed.
int runPeer(const QStringList& args) {
  if (args.size() == 5 && args[2] == "take") {
    std::mutex lock;
    QStringList numbers;
    std::vector<std::thread> threads;
    for (int t = 0; t < args[3].toInt(); ++t)
      threads.emplace_back([&] {
        // Each thread has its own parser, so nothing but the counter is contended.
        TBasketClientParser parser;
        for (int i = 0; i < args[4].toInt(); ++i) {
          QString n = parser.Execute(counterTemplate, true);
          // The lock protects just the list. Execute runs before it is taken, so that calls really
          // do compete for the counter.
          std::lock_guard guard(lock);
          numbers << n;
        }
      });
    for (auto& t : threads) t.join();
    std::printf("%s\n", qPrintable(numbers.join('\n')));
    return 0;
  }
  if (args.size() == 3 && args[2] == "hold") {
    NamedMutex mutex(TBasketClientParser::CounterMutex);
    NamedMutexLock held = mutex.Acquire();
    std::printf("held\n");
    // Output to a pipe is buffered, so without the flush the parent would wait in vain for "held".
    std::fflush(stdout);
    // pause returns after a handled signal, so the loop keeps the process, and with it the mutex,
    // in place.
    for (;;) ::pause();
  }
  return 1;
}

// The initialiser runs before the tests, so a process started as a peer does the peer's work
// instead of the test run.
const bool peerStarted = TestSupport::RunPeerIfAsked(runPeer);

class TemplateParser : public ::testing::Test {
protected:
  // The environment has to be set before StoreFile is asked for the path, and before any peer is
  // started.
  void SetUp() override {
    ASSERT_TRUE(config.isValid() && runtime.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    Clock::SetFixed(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 12)));  // a Tuesday
    store = TRegistry::StoreFile(RegistryRoot::CurrentUser);
    parser = std::make_unique<TBasketClientParser>();
    parser->OnError = [this](const QString& message) { errors << message; };
    // Evil and Marks hold text that resembles the engine's own placeholders, to show that a value
    // is not taken for one.
    parser->Properties() << "UserLogin=jdoe" << "Evil=$$$0$$$x" << "Marks=\uE000\uE001\uE002";
    // Blank holds just spaces, which counts as no value. JDOE is found from "jdoe", so names match
    // without case.
    parser->SetVariables(std::make_unique<QStringList>(QStringList{"JDOE=Client 7", "Blank=  ", "Name=Value"}));
  }
  // The fixed time is global and would otherwise leak into later tests.
  void TearDown() override { Clock::Reset(); }

  // The stored number is the last one given out, so the next autoinc returns value + 1. The true
  // lets the key be created in a store that doesn't exist yet.
  void setCounter(const QString& name, int value) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(TBasketClientParser::CounterKey, true));
    reg.WriteInteger(name, value);
  }
  int counter(const QString& name) {
    TRegistry reg;
    EXPECT_TRUE(reg.OpenKey(TBasketClientParser::CounterKey, false));
    return reg.ReadInteger(name);
  }

  QTemporaryDir config, runtime;
  QString store;
  std::unique_ptr<TBasketClientParser> parser;
  QStringList errors;
};

TEST_F(TemplateParser, Expansions) {
  struct Case {
    const char* text;
    const char* expanded;
  };
  // Inner expressions go first: UserLogin gives jdoe, and variable(jdoe) then gives Client 7. An
  // unquoted space ends an argument, so "dd/mm/yyyy hh:nn" needs quotes to keep its time part.
  // delay adds days to today's midnight: 0 gives 5 March, -5 gives 29 February in this leap year,
  // and the non-number abc gives 4 April, which is 30 days on.
  const Case cases[] = {
      {"Document_<<bsk:datetime(YYYYMMDD-HHNNSS)>>", "Document_20240305-070809"},
      {"<<bsk:datetime>>|<<bsk:datetime()>>|<<bsk:datetime(,x)>>", "2024-03-05 07:08:09|2024-03-05 07:08:09|2024-03-05 07:08:09"},
      {"<<bsk:datetime(dd/mm/yyyy hh:nn)>>", "05/03/2024"},
      {"<<bsk:datetime(\"dd/mm/yyyy hh:nn\")>>", "05/03/2024 07:08"},
      {"<<bsk:datetime(\"yyyy\nmm\")>>", "2024\n03"},
      {"<<bsk:variable(<<bsk:property(UserLogin)>>)>>", "Client 7"},
      {"<<BSK:Variable[name]>> <<bsk:property(userlogin]>>", "Value jdoe"},
      {"<<bsk:variable(Client)>>|<<bsk:variable(Blank)>>", "<<bsk:variable(Client)>>|<<bsk:variable(Blank)>>"},
      {"<<bsk:variable()>><<bsk:docinfo(x)>>", "<<bsk:variable()>><<bsk:docinfo(x)>>"},
      {"<<bsk:delay(abc)>>|<<bsk:delay(0)>>|<<bsk:delay(-5)>>", "2024-04-04 00:00:00|2024-03-05 00:00:00|2024-02-29 00:00:00"},
      {"<<bsk:delay>>", "<<bsk:delay>>"},
      {"<<idx:Invoice.Date>> <<idx:f(1)>>", "<<idx:Invoice.Date>> <<idx:f(1)>>"},
      {"<<x:f(<<bsk:property(UserLogin)>>)>>", "<<x:f(jdoe)>>"},
      {"<< bsk:datetime>> <<bsk:datetime >> <<1bsk:9x>>", "<< bsk:datetime>> <<bsk:datetime >> <<1bsk:9x>>"},
      // A repeated unresolved object or function stops its scan at the second one.
      {"<<x:a>> <<bsk:datetime>> <<x:a>> <<bsk:datetime>>", "<<x:a>> 2024-03-05 07:08:09 <<x:a>> <<bsk:datetime>>"},
      {"<<x:f(1)>> <<bsk:property(UserLogin)>> <<x:f(1)>> <<bsk:property(UserLogin)>>",
       "<<x:f(1)>> jdoe <<x:f(1)>> <<bsk:property(UserLogin)>>"},
      // Text that looks like the engine's placeholders is only text.
      {"x$$$0$$$", "x$$$0$$$"},
      {"$$$7$$$", "$$$7$$$"},
      {"Price $5 a$$$1$$$<<bsk:property(UserLogin)>>", "Price $5 a$$$1$$$jdoe"},
      {"<<bsk:property(Evil)>>|<<bsk:variable(<<bsk:property(Evil)>>)>>", "$$$0$$$x|<<bsk:variable($$$0$$$x)>>"},
      {"\uE000\uE001\uE002\uE003 <<bsk:property(Marks)>>", "\uE000\uE001\uE002\uE003 \uE000\uE001\uE002"},
      {"plain", "plain"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parser->Execute(QString::fromUtf8(c.text), true), QString::fromUtf8(c.expanded)) << c.text;
  EXPECT_EQ(parser->Execute("", false), "");
  EXPECT_FALSE(QFile::exists(store)) << "nothing but autoinc touches the store";
}

TEST_F(TemplateParser, FailuresAndOtherNamesReachTheHooks) {
  // An empty argument is an error: the expression stays in the text and one message goes to
  // OnError.
  EXPECT_EQ(parser->Execute("<<bsk:delay()>>", true), "<<bsk:delay()>>");
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], "TBasketClientParser.DoOnGetValues : expression=\"<<bsk:delay()>>\" error=\"The function delay needs an argument\"");

  int user = 0;
  parser->UserData = &user;
  QStringList seen;
  // This hook gets every detail of the call, and six strings are recorded each time it runs.
  parser->OnGetValues = [&](void* u, const QString& expression, const QString& kind, QString& value,
                            const QStringList& arguments, const QString& property, const QString& name) {
    EXPECT_EQ(u, &user);
    seen << expression << kind << value << arguments.join('|') << property << name;
  };
  parser->OnGetValue = [&](void*, const QString&, const QString&, QString& value, const QStringList& arguments,
                           const QString&, const QString& name) {
    if (name == "custom") value = arguments.join('+');
    if (name == "blank") value = " ";
  };
  // The quoted "b,c" stays one argument, and the nested property is already expanded to jdoe.
  EXPECT_EQ(parser->Execute("<<bsk:custom.Prop(a, \"b,c\",<<bsk:property(UserLogin)>>)>>", true), "a+b,c+jdoe");
  // The expression still shows the placeholder $$$1$$$ for the nested call, while the arguments
  // carry its value. There are just six entries, so the property call, which the parser resolves
  // itself, did not reach the hook.
  EXPECT_EQ(seen, QStringList({"<<bsk:custom.Prop(a, \"b,c\",$$$1$$$)>>", "bsk", "<<bsk:custom.Prop(a, \"b,c\",$$$1$$$)>>",
                               "a|b,c|jdoe", "Prop", "custom"}));
  // A value of spaces is treated as unresolved.
  EXPECT_EQ(parser->Execute("<<bsk:blank>>", true), "<<bsk:blank>>");

  // The engine alone: without a hook everything stays, with raiseErrors the limit is raised.
  THVKParsing engine;
  EXPECT_EQ(engine.Parse("<<a:b>> <<c:d(e)>>", true), "<<a:b>> <<c:d(e)>>");
  EXPECT_EQ(engine.Unresolved(), QStringList({"<<a:b>>", "<<c:d(e)>>"}));
  // U+212A and U+017F fold to k and s when case is ignored, so a case-blind match could let them
  // in. These texts are not recognised as expressions at all, hence the empty Unresolved list.
  EXPECT_EQ(engine.Parse("<<a:\u212A>> <<\u017F:b(1)>>", true), "<<a:\u212A>> <<\u017F:b(1)>>");
  EXPECT_TRUE(engine.Unresolved().isEmpty()) << "word characters are ASCII";
  engine.OnGetValue = [](const QString&, const QString&, QString& value, const QStringList&, const QString&,
                         const QString&) { value = "v"; };
  try {
    // The limit is 100 replacements, so 101 expressions are the smallest number that exceeds it.
    engine.Parse(QString("<<a:b>>").repeated(101), true);
    FAIL() << "limit not raised";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "[THVKParsing.Parse] [THVKParsing.ParseDataObject] The limit of recursive parsing (100) has been reached");
  }
}

TEST_F(TemplateParser, RecursionLimitKeepsWhatWasExpanded) {
  const QString many = QString("<<bsk:property(UserLogin)>>").repeated(101);
  // The parser doesn't throw at the limit: 100 calls are expanded and the 101st is left as it was.
  EXPECT_EQ(parser->Execute(many, true), QString("jdoe").repeated(100) + "<<bsk:property(UserLogin)>>");
  // The same limit holds for expressions without parentheses, which the engine parses on a
  // separate path.
  const QString objects = QString("<<bsk:datetime>>,").repeated(101);
  EXPECT_EQ(parser->Execute(objects, true), QString("2024-03-05 07:08:09,").repeated(100) + "<<bsk:datetime>>,");

  // A value that is again an expression, for ever.
  parser->OnGetValue = [](void*, const QString&, const QString&, QString& value, const QStringList&, const QString&,
                          const QString&) { value = "<<bsk:chain>>."; };
  // Each round replaces the expression by itself and a dot, so the 101 dots count the rounds
  // before the engine stops.
  EXPECT_EQ(parser->Execute("a<<bsk:chain>>b", true), "a<<bsk:chain>>" + QString(".").repeated(101) + "b");
  // Calls nested deeper than the limit.
  const QString deep = QString("<<bsk:property(").repeated(150) + "UserLogin" + QString(")>>").repeated(150);
  // With 150 levels the nesting itself passes the limit, and the whole text comes back unchanged,
  // including the innermost call that could have been resolved.
  EXPECT_EQ(parser->Execute(deep, true), deep);
}

TEST_F(TemplateParser, CountersPersistPadAndUseAutoIncForAnEmptyName) {
  setCounter("Batch", 41);
  // The arguments are padding, counter name, prefix and suffix: 41 becomes 42, is padded to 0042
  // and gets the B in front. The store writes it in hexadecimal, 2a.
  EXPECT_EQ(parser->Execute("<<bsk:datetime(YYYYMMDD)>>_<<bsk:autoinc(0000,Batch,B,)>>", true), "20240305_B0042");
  EXPECT_TRUE(TestSupport::ReadAll(store).contains("\"Batch\"=dword:0000002a\n"));
  // The name is given in lower case and still continues the same counter, from 42 to 43.
  EXPECT_EQ(TBasketClientParser().Execute("<<bsk:autoinc(0000,batch,B,)>>", true), "B0043") << "another parser, same store";

  // A missing name, a blank one and " AutoInc " with spaces all count under AutoInc, so the three
  // calls give 1, 2 and 3.
  EXPECT_EQ(parser->Execute("<<bsk:autoinc>>|<<bsk:autoinc(00, )>>|<<bsk:autoinc(0,\" AutoInc \",<,>)>>", true), "1|02|<3>");
  EXPECT_EQ(counter("AutoInc"), 3);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(TBasketClientParser::CounterKey, false));
  EXPECT_FALSE(reg.ValueExists("")) << "an empty name counts under AutoInc";

  setCounter("Wide", 12344);
  setCounter("Neg", -8);
  setCounter("Max", 2147483647);
  // Padding is a minimum width: 12345 keeps its five digits under "00". The sign comes on top of
  // it, so -8 + 1 under "000" is -007. The largest 32-bit integer wraps to the smallest without an
  // error.
  EXPECT_EQ(parser->Execute("<<bsk:autoinc(00,Wide)>> <<bsk:autoinc(000,Neg)>> <<bsk:autoinc(,Max)>>", true),
            "12345 -007 -2147483648");
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(TemplateParser, AStoreThatCannotBeReadIsNeverReset) {
  // In the second text the Batch value itself is good, but the bad line makes the whole store
  // unreadable. Counting on from a partly read store could give out numbers twice.
  const QByteArray damaged[] = {
      "[Software\\DeskwingCommon]\n\"Batch\"=\"41\"\n",    // a text where a number should be
      "[Software\\DeskwingCommon]\n\"Batch\"=dword:0000002a\nnot a line\n",
  };
  for (const QByteArray& text : damaged) {
    errors.clear();
    TestSupport::WriteAll(store, text);
    EXPECT_EQ(parser->Execute("A<<bsk:autoinc(0000,Batch)>>", true), "A<<bsk:autoinc(0000,Batch)>>");
    EXPECT_EQ(TestSupport::ReadAll(store), text) << "nothing written";
    // One failure gives two messages: the first from the method reading the registry, the second
    // from the expression handler, with the first one's text nested inside it.
    ASSERT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
    EXPECT_TRUE(errors[0].startsWith("TBasketClientParser.GetAutoIncRegistry : ")) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith("TBasketClientParser.DoOnGetValues : expression=\"<<bsk:autoinc(0000,Batch)>>\" "
                                     "error=\"TBasketClientParser.GetAutoIncExValue : TBasketClientParser.GetAutoIncRegistry : "))
        << errors[1].toStdString();
  }
  // errors still holds the messages of the last round, the one with the malformed line, so the
  // order of the damaged texts matters here.
  EXPECT_TRUE(errors[0].contains(store)) << "the parse error names the file";

  QFile::remove(store);
  // A directory in place of the file can't be read as a store, and it must not be replaced by a
  // new one.
  ASSERT_TRUE(QDir().mkpath(store));
  errors.clear();
  EXPECT_EQ(parser->Execute("<<bsk:autoinc>>", true), "<<bsk:autoinc>>");
  EXPECT_EQ(errors.size(), 2);
  EXPECT_TRUE(QFileInfo(store).isDir());
}

TEST_F(TemplateParser, CountersAreUniqueAcrossProcessesAndThreads) {
  const int threads = 3, each = 15;
  QProcess a, b;
  // Both peers run while this process takes its own numbers below, so three processes compete for
  // one counter.
  for (QProcess* p : {&a, &b}) p->start("/proc/self/exe", {"--qp-peer", "take", QString::number(threads), QString::number(each)});
  QStringList numbers;
  for (int i = 0; i < each; ++i) numbers << parser->Execute(counterTemplate, true);
  for (QProcess* p : {&a, &b}) {
    ASSERT_TRUE(p->waitForFinished(120000));
    ASSERT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
    numbers << QString::fromUtf8(p->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  }
  // Two peers with 3 threads of 15 numbers each, and 15 taken here, make 105.
  const int total = 2 * threads * each + each;
  std::vector<int> got;
  for (const QString& n : numbers) got.push_back(n.toInt());
  std::sort(got.begin(), got.end());
  std::vector<int> expected(total);
  for (int i = 0; i < total; ++i) expected[i] = i + 1;
  // The numbers arrive in no fixed order, so they are sorted first. Equality with 1 to 105 rules
  // out both duplicates and gaps.
  EXPECT_EQ(got, expected);
  EXPECT_EQ(counter("Shared"), total);
}

TEST_F(TemplateParser, CountersWaitForAnOutsideHolder) {
  const QString lockFile = NamedMutex::LockFileFor(TBasketClientParser::CounterMutex);
  // The thread writes to done and result by reference, so both must outlive it, and result may be
  // read only after the join.
  auto takeInThread = [this](std::atomic<bool>& done, QString& result) {
    return std::thread([this, &done, &result] {
      result = parser->Execute("<<bsk:autoinc(,Held)>>", true);
      done = true;
    });
  };

  // flock(1) from a shell, released when its stdin closes.
  QProcess shell;
  // With -o the command doesn't inherit the locked descriptor, so the lock belongs to the flock
  // process alone and ends with it.
  shell.start("flock", {"-o", lockFile, "-c", "echo locked; cat >/dev/null"});
  ASSERT_TRUE(shell.waitForReadyRead(30000));
  // This line proves that the lock is held before the competing thread starts.
  ASSERT_EQ(shell.readLine().trimmed(), "locked");
  std::atomic<bool> done{false};
  QString result;
  std::thread taker = takeInThread(done, result);
  // The pause gives the thread time to reach the lock, so that a taker that ignored it would be
  // seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load()) << "took a number while the lock was held";
  // Closing the input ends cat, then the shell and flock, which frees the lock and lets the thread
  // go on.
  shell.closeWriteChannel();
  taker.join();
  EXPECT_EQ(result, "1");
  ASSERT_TRUE(shell.waitForFinished(30000));

  // Our own holder, killed with SIGKILL.
  QProcess holder;
  holder.start("/proc/self/exe", {"--qp-peer", "hold"});
  ASSERT_TRUE(holder.waitForReadyRead(30000));
  ASSERT_EQ(holder.readLine().trimmed(), "held");
  // The flag is still true from the first round and must be reset before the second thread starts.
  done = false;
  taker = takeInThread(done, result);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  // The holder has no chance to release the mutex itself, so the thread can finish only if the
  // lock ends with its process.
  holder.kill();
  taker.join();
  // The count goes on from 1, so the number taken in the first round was stored and the killed
  // holder did not disturb it.
  EXPECT_EQ(result, "2");
  holder.waitForFinished(30000);
}

}  // namespace
