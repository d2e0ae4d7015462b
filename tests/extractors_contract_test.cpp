/*
 * Tests the extractors for signing a contract and for delivering contract cargo. Each test runs an
 * extractor either directly through the extractor harness, or through ProcessEvent after
 * RegisterPlayerControllerHooks and then reads the queued event. ContractGame builds the game's
 * Money, Contract, ContractInProgress and Company structures, a player controller with the hooked
 * functions, and two controller subclasses that hold the companies under Companies or
 * Net_CompaniesBase. The tests build a controller whose companies carry contracts in progress,
 * sign a Contract, and check the written JSON, the ContractGuid of the match found and the exact
 * log lines. The sign-contract extractor looks for an in-progress contract matching in item,
 * amount and completion payment, and writes that contract's GUID.
 */
#include "extractors/ContractExtractors.hpp"

#include "hooks/PlayerControllerHooks.hpp"
#include "support/ExtractorHarness.hpp"
#include "support/GameFixture.hpp"

#include <RC/StandIn/LogCapture.hpp>
#include <RC/StandIn/Text.hpp>

#include <gtest/gtest.h>

#include <limits>

using namespace RC::StandIn;
using namespace RC::Unreal;

namespace
{
    // Values written into both the signed contract and any contract in progress; a test changes
    // one field to make the two differ, and a null item leaves the Item string unwritten.
    struct Contract
    {
        const RC::CharType* item = STR("Logs");
        float amount = 10.0f;
        int64_t payment = 5000;
        int64_t cost = 200;
    };

    // One entry of a company's ContractsInProgress array: the contract, and the GUID that a match
    // reports as ContractGuid.
    struct InProgress
    {
        Contract contract;
        GuidValue guid;
    };

    // JSON the extractor writes under Contract for a default Contract; the float 10 is serialised
    // as 1E1.
    constexpr char SignedContractJson[] =
        R"("Contract":{"Item":"Logs","Amount":1E1,"CompletionPayment":{"BaseValue":5000},"Cost":{"BaseValue":200}})";
    // Line logged when a default contract is signed and no contract in progress matches it; the
    // amount prints as 10, not as 1E1.
    constexpr RC::CharType NoMatchLine[] = STR("ServerSignContract: no matching CIP found for Item=Logs Amount=10 Payment=5000\n");

    // The game's contract types, its player controller, and controller classes that hold
    // companies under either member name.
    struct ContractGame
    {
        fixture::PlayerControllerFixture game;
        // Subclass whose companies array is named Companies; Controller picks the member name by
        // comparing the class against this pointer.
        UClass* withCompanies;
        // Subclass holding the same array as Net_CompaniesBase, so that the tests can show both
        // names are searched.
        UClass* withCompaniesBase;

        // Either flag drops a member from the game's types: without CompletionPayment no contract
        // matches, and without Guid each in-progress contract is passed over.
        explicit ContractGame(bool contractHasPayment = true, bool inProgressHasGuid = true)
        {
            auto* money = StructBuilder(fixture::GamePackage, STR("Money")).Add(STR("BaseValue"), Type::Int64()).Build();
            StructBuilder contract(fixture::GamePackage, STR("Contract"));
            contract.Add(STR("Item"), Type::String()).Add(STR("Amount"), Type::Float());
            if (contractHasPayment)
            {
                contract.Add(STR("CompletionPayment"), Type::Struct(money));
            }
            contract.Add(STR("Cost"), Type::Struct(money));
            auto* contractType = contract.Build();
            StructBuilder inProgress(fixture::GamePackage, STR("ContractInProgress"));
            inProgress.Add(STR("Contract"), Type::Struct(contractType));
            if (inProgressHasGuid)
            {
                inProgress.Add(STR("Guid"), Type::Guid());
            }
            // Company is built after ContractInProgress because its array's element type is that
            // finished structure.
            auto* company = StructBuilder(fixture::GamePackage, STR("Company"))
                                .Add(STR("ContractsInProgress"), Type::Array(Type::Struct(inProgress.Build())))
                                .Build();
            // OpaqueContract has a parameter named Contract whose type is an opaque 64-byte
            // structure rather than the Contract structure, and NoParameters has no parameters;
            // both drive the extractor's failure paths.
            game = fixture::BuildPlayerController({
                {STR("ServerSignContract"), {{STR("Contract"), Type::Struct(contractType)}}},
                {STR("ServerContractCargoDelivered"), {{STR("ContractGuid"), Type::Guid()}}},
                {STR("OpaqueContract"), {{STR("Contract"), Type::OpaqueStruct(64)}}},
                {STR("NoParameters")},
            });
            withCompanies = ClassBuilder(fixture::GamePackage, STR("ControllerWithCompanies"))
                                .Super(game.controllerClass)
                                .Add(STR("Companies"), Type::Array(Type::Struct(company)))
                                .Build();
            withCompaniesBase = ClassBuilder(fixture::GamePackage, STR("ControllerWithCompaniesBase"))
                                    .Super(game.controllerClass)
                                    .Add(STR("Net_CompaniesBase"), Type::Array(Type::Struct(company)))
                                    .Build();
        }

        // A controller of the class whose companies hold these contracts in progress.
        UObject* Controller(UClass* cls, const std::vector<std::vector<InProgress>>& companies) const
        {
            auto* controller = NewObject(cls);
            auto* state = NewObject(game.playerStateClass);
            // The player state's CharacterGuid is what a hooked run reports as CharacterGuid, here
            // 00000007 repeated four times.
            ValueRef::Of(state)[STR("CharacterGuid")].Set(GuidValue{7, 7, 7, 7});
            ValueRef::Of(controller)[STR("PlayerState")].Set(state);
            // Any class other than withCompanies is taken to have Net_CompaniesBase, so a
            // controller of the plain controller class has to come from game.NewController
            // instead.
            auto list = ValueRef::Of(controller)[cls == withCompanies ? STR("Companies") : STR("Net_CompaniesBase")];
            // Emptying the array first makes the company indices follow the order of the outer
            // vector.
            list.SetNum(0);
            for (const auto& contracts : companies)
            {
                auto inProgress = list.Add()[STR("ContractsInProgress")];
                inProgress.SetNum(0);
                for (const auto& entry : contracts)
                {
                    auto element = inProgress.Add();
                    Set(element[STR("Contract")], entry.contract);
                    // Guid is written only when ContractInProgress was built with it, which
                    // ContractGame(true, false) turns off.
                    if (Has(element, STR("Guid")))
                    {
                        element[STR("Guid")].Set(entry.guid);
                    }
                }
            }
            return controller;
        }

        // Precondition: structure refers to a value of a struct property, because the static_cast
        // is not checked. The method returns whether that struct type declares the member.
        static bool Has(const ValueRef& structure, RC::StringViewType member)
        {
            return static_cast<const FStructProperty*>(structure.Property())->GetStruct()->GetPropertyByName(member);
        }

        static void Set(ValueRef value, const Contract& contract)
        {
            // With a null item, Item keeps its default value, which the no-match line prints as
            // nothing after Item=.
            if (contract.item)
            {
                value[STR("Item")].Set(contract.item);
            }
            value[STR("Amount")].Set(contract.amount);
            // The payment field of the Contract is dropped when the structure was built without
            // CompletionPayment.
            if (Has(value, STR("CompletionPayment")))
            {
                value[STR("CompletionPayment")][STR("BaseValue")].Set(contract.payment);
            }
            value[STR("Cost")][STR("BaseValue")].Set(contract.cost);
        }

        // Runs ExtractSignContract directly on a ServerSignContract parameter block with the
        // default frame shape, so no hook or event queue is involved; the default argument signs
        // the default Contract.
        fixture::ExtractorRun Sign(UObject* controller, const Contract& contract = {}) const
        {
            auto* function = game.Function(STR("ServerSignContract"));
            ParamBlock params(function);
            Set(params[STR("Contract")], contract);
            return fixture::RunExtractor(ExtractSignContract, controller, function, params);
        }
    };

    TEST(ExtractSignContract, WritesTheGuidOfTheFirstMatchThroughThePostHook)
    {
        ContractGame world;
        // The lower company wins; within a company, the higher index.
        auto* controller = world.Controller(world.withCompanies, {
                                                                     {{{}, {0, 0, 0, 1}}, {{}, {0, 0, 0, 2}}},
                                                                     {{{}, {0, 0, 0, 3}}},
                                                                 });
        // Registering the hooks routes the following ProcessEvent call through the post-hook,
        // which queues the event that QueuedEvents returns.
        RegisterPlayerControllerHooks();
        auto* function = world.game.Function(STR("ServerSignContract"));
        ParamBlock params(function);
        ContractGame::Set(params[STR("Contract")], {});

        LogCapture log;
        ProcessEvent(controller, function, params.Data());

        // Only one event is queued, although all three contracts in progress match; it carries the
        // GUID of the second entry of company 0.
        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(boost::json::serialize(events[0].at("data")),
                  std::string(R"({"CharacterGuid":"00000007000000070000000700000007",)") + SignedContractJson +
                      R"(,"ContractGuid":"00000000000000000000000000000002"})");
        EXPECT_EQ(log.Lines(),
                  (std::vector<LogLine>{
                      {2, STR("Start of post-hook ServerSignContract")},
                      {2, STR("ServerSignContract: ContractGuid = 00000000000000000000000000000002 (matched by contract data)\n")},
                  }));
    }

    TEST(ExtractSignContract, WritesAnAmountThatIsNoFiniteNumberAsNull)
    {
        ContractGame world;
        // The amount is a non-finite number, which JSON cannot represent, so Amount is written as
        // null and the run still succeeds.
        const auto run =
            world.Sign(world.game.NewController(GuidValue{}), {.amount = std::numeric_limits<float>::quiet_NaN()});
        EXPECT_TRUE(run.result);
        EXPECT_EQ(boost::json::serialize(run.data.at("Contract")),
                  R"({"Item":"Logs","Amount":null,"CompletionPayment":{"BaseValue":5000},"Cost":{"BaseValue":200}})");
    }

    TEST(ExtractSignContract, MatchesItemAmountAndCompletionPayment)
    {
        struct Case
        {
            Contract inProgress;
            bool matches;
        };
        // The signed contract is the default one, and each case changes only the contract in
        // progress. Amounts within about 0.01 of 10 match. Item must equal Logs exactly, including
        // case and trailing spaces. CompletionPayment must be equal. Cost is not compared at all.
        const std::vector<Case> cases = {
            {{.amount = 10.005f}, true},
            {{.amount = 9.995f}, true},
            // The single-precision difference is slightly above the single-precision 0.01.
            {{.amount = 10.01f}, false},
            {{.amount = 10.02f}, false},
            {{.item = STR("logs")}, false},
            {{.item = STR("Logs ")}, false},
            {{.item = nullptr}, false},
            {{.payment = 5001}, false},
            {{.cost = 999}, true},
        };
        ContractGame world;
        for (const auto& c : cases)
        {
            // Labels each case by item, amount and payment, printing no item for a null pointer.
            SCOPED_TRACE(testing::Message() << (c.inProgress.item ? ToUtf8(c.inProgress.item) : "no item") << " "
                                            << c.inProgress.amount << " " << c.inProgress.payment);
            LogCapture log;
            // One company with one contract in progress, whose GUID {1, 2, 3, 4} formats as
            // 00000001000000020000000300000004 in the match line.
            const auto run = world.Sign(world.Controller(world.withCompanies, {{{c.inProgress, {1, 2, 3, 4}}}}));
            EXPECT_TRUE(run.result);
            EXPECT_EQ(run.data.contains("ContractGuid"), c.matches);
            EXPECT_EQ(log.Texts().at(0), c.matches ? STR("ServerSignContract: ContractGuid = "
                                                         "00000001000000020000000300000004 (matched by contract data)\n")
                                                   : NoMatchLine);
        }
    }

    TEST(ExtractSignContract, ComparesOnlyValuesThatWereRead)
    {
        {
            ContractGame world;
            LogCapture log;
            // A payment of 0 on both sides still matches, so zero is compared as a value and not
            // taken as missing.
            const auto run = world.Sign(world.Controller(world.withCompanies, {{{{.payment = 0}, {1, 1, 1, 1}}}}),
                                        {.payment = 0});
            EXPECT_EQ(run.data.at("ContractGuid"), "00000001000000010000000100000001");
        }
        {
            // Without a completion payment nothing matches, and the line shows Payment=0.
            ContractGame world(false);
            LogCapture log;
            const auto run = world.Sign(world.Controller(world.withCompanies, {{{{}, {1, 1, 1, 1}}}}));
            EXPECT_TRUE(run.result);
            // The Contract JSON leaves out CompletionPayment entirely rather than writing 0 for
            // it.
            EXPECT_EQ(run.Json(), R"({"CharacterGuid":"PLAYER","Contract":{"Item":"Logs","Amount":1E1,"Cost":{"BaseValue":200}}})");
            EXPECT_EQ(log.Lines(),
                      (std::vector<LogLine>{{2, STR("ServerSignContract: no matching CIP found for Item=Logs Amount=10 Payment=0\n")}}));
        }
        {
            ContractGame world;
            LogCapture log;
            // Both items are null and the signed amount is 2.5: the no-match line prints nothing
            // after Item= and prints the amount as 2.5.
            const auto run = world.Sign(world.Controller(world.withCompanies, {{{{.item = nullptr}, {1, 1, 1, 1}}}}),
                                        {.item = nullptr, .amount = 2.5f});
            EXPECT_EQ(log.Texts(), std::vector<RC::StringType>{
                                       STR("ServerSignContract: no matching CIP found for Item= Amount=2.5 Payment=5000\n")});
        }
    }

    // The amount is the game's single-precision number, written in its shortest form, not the
    // digits of its widening to double.
    TEST(ExtractSignContract, NoMatchLineWritesTheAmountAsSinglePrecision)
    {
        // Each amount is signed with no companies to search, so only the no-match line is logged.
        // 0.1f widened to double has the digits 0.10000000149011612, but the line prints 0.1; the
        // largest finite float prints as 3.4028235e+38.
        const std::vector<std::pair<float, const RC::CharType*>> cases = {
            {10.005f, STR("10.005")},
            {0.1f, STR("0.1")},
            {3.4028235e38f, STR("3.4028235e+38")},
        };
        ContractGame world;
        for (const auto& [amount, written] : cases)
        {
            LogCapture log;
            // A controller with an empty Companies array, which still logs the no-match line.
            world.Sign(world.Controller(world.withCompanies, {}), {.amount = amount});
            const RC::StringType line = STR("ServerSignContract: no matching CIP found for Item=Logs Amount=") +
                                        RC::StringType(written) + STR(" Payment=5000\n");
            EXPECT_EQ(log.Texts(), std::vector<RC::StringType>{line});
        }
    }

    TEST(ExtractSignContract, SearchesWhateverCompaniesTheControllerHas)
    {
        ContractGame world;
        struct Case
        {
            UObject* controller;
            bool noMatchLine;
        };
        auto* withoutStorage = world.Controller(world.withCompanies, {});
        // Setting the array to null leaves Companies without storage.
        ValueRef::Of(withoutStorage)[STR("Companies")].Set(nullptr);
        auto* companyWithoutList = world.Controller(world.withCompanies, {{}});
        // The single company's ContractsInProgress likewise has no storage.
        ValueRef::Of(companyWithoutList)[STR("Companies")][0][STR("ContractsInProgress")].Set(nullptr);
        // A class without the member and a Companies array without storage log nothing. An empty
        // array, two empty companies and a company whose list has no storage each log NoMatchLine.
        // Every case succeeds and writes the same JSON without ContractGuid.
        const std::vector<Case> cases = {
            {world.game.NewController(GuidValue{}), false},
            {withoutStorage, false},
            {world.Controller(world.withCompanies, {}), true},
            {world.Controller(world.withCompanies, {{}, {}}), true},
            {companyWithoutList, true},
        };
        for (size_t index = 0; index < cases.size(); ++index)
        {
            LogCapture log;
            const auto run = world.Sign(cases[index].controller);
            EXPECT_TRUE(run.result) << "case " << index;
            EXPECT_EQ(run.Json(), std::string(R"({"CharacterGuid":"PLAYER",)") + SignedContractJson + "}") << "case " << index;
            EXPECT_EQ(log.Texts(), cases[index].noMatchLine ? std::vector<RC::StringType>{NoMatchLine}
                                                            : std::vector<RC::StringType>{})
                << "case " << index;
        }

        // A controller holding its companies under Net_CompaniesBase is searched too, and {9, 9,
        // 9, 9} comes back as the ContractGuid.
        const auto run = world.Sign(world.Controller(world.withCompaniesBase, {{{{}, {9, 9, 9, 9}}}}));
        EXPECT_EQ(run.data.at("ContractGuid"), "00000009000000090000000900000009");
    }

    TEST(ExtractSignContract, PassesOverContractsInProgressWithoutGuid)
    {
        // Both contracts in progress match the default contract, but ContractInProgress has no
        // Guid member, so neither one can supply a GUID and the no-match line is logged.
        ContractGame world(true, false);
        LogCapture log;
        const auto run = world.Sign(world.Controller(world.withCompanies, {{{{}, {}}, {{}, {}}}}));
        EXPECT_TRUE(run.result);
        EXPECT_FALSE(run.data.contains("ContractGuid"));
        EXPECT_EQ(log.Texts(), std::vector<RC::StringType>{NoMatchLine});
    }

    TEST(ExtractSignContract, DropsTheEventWithoutAReadableContract)
    {
        ContractGame world;
        struct Case
        {
            const RC::CharType* function;
            FrameShape shape;
            const RC::CharType* line;
        };
        // A frame without an executing function fails without a line. A function without a
        // Contract parameter and a frame without locals each log one line. A Contract parameter of
        // an opaque type fails silently. No case succeeds.
        const std::vector<Case> cases = {
            {STR("ServerSignContract"), {.NativeFunctionSet = false, .FunctionBeforeCode = false}, nullptr},
            {STR("NoParameters"), {}, STR("ServerSignContract: Contract property not found\n")},
            {STR("ServerSignContract"), {.LocalsSet = false}, STR("ServerSignContract: Contract value is null\n")},
            {STR("OpaqueContract"), {}, nullptr},
        };
        for (const auto& c : cases)
        {
            ParamBlock params(world.game.Function(c.function));
            LogCapture log;
            const auto run = fixture::RunExtractor(ExtractSignContract, world.Controller(world.withCompanies, {{{}}}),
                                                   world.game.Function(c.function), params, c.shape);
            EXPECT_FALSE(run.result);
            EXPECT_EQ(log.Lines(), (c.line ? std::vector<LogLine>{{2, c.line}} : std::vector<LogLine>{}));
        }
    }

    TEST(ExtractContractCargoDelivered, WritesTheCallsGuid)
    {
        ContractGame world;
        RegisterPlayerControllerHooks();
        auto* function = world.game.Function(STR("ServerContractCargoDelivered"));
        ParamBlock params(function);
        params[STR("ContractGuid")].Set(GuidValue{1, 2, 3, 4});
        // The controller's zero CharacterGuid is written as 32 zeros; the parameter {1, 2, 3, 4}
        // formats as 00000001000000020000000300000004.
        ProcessEvent(world.game.NewController(GuidValue{}), function, params.Data());

        const auto events = fixture::QueuedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(boost::json::serialize(events[0].at("data")),
                  R"({"CharacterGuid":"00000000000000000000000000000000","ContractGuid":"00000001000000020000000300000004"})");
    }

    TEST(ExtractContractCargoDelivered, FailsSilently)
    {
        ContractGame world;
        // Unlike the sign-contract extractor, the cargo extractor logs nothing for any failed
        // frame or missing parameter; the one capture spans all three runs.
        LogCapture log;
        for (const auto& [function, shape] :
             std::vector<std::pair<const RC::CharType*, FrameShape>>{
                 {STR("ServerContractCargoDelivered"), {.NativeFunctionSet = false, .FunctionBeforeCode = false}},
                 {STR("NoParameters"), {}},
                 {STR("ServerContractCargoDelivered"), {.LocalsSet = false}},
             })
        {
            ParamBlock params(world.game.Function(function));
            const auto run = fixture::RunExtractor(ExtractContractCargoDelivered, world.game.NewController(GuidValue{}),
                                                   world.game.Function(function), params, shape);
            EXPECT_FALSE(run.result);
        }
        EXPECT_TRUE(log.Lines().empty());
    }
} // namespace
