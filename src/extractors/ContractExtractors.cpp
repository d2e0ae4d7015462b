/*
 * Reports a signed contract and links it to the matching contract in progress among the signing
 * player's companies. ContractToJson writes the signed contract's JSON and at the same time fills
 * a ContractMatch with the item, amount and completion payment it could read.
 * FindContractInProgress then walks the controller's company array and uses Matches to compare
 * each contract in progress against those three values. A match adds its GUID as "ContractGuid",
 * and a failed search still succeeds with "Contract" alone. The delivery extractor only copies the
 * GUID passed to its call.
 */
#include "extractors/ContractExtractors.hpp"

#include "extractors/GameDataReading.hpp"
#include "util/JsonNumber.hpp"
#include "util/TextConversion.hpp"

#include <RC/Output.hpp>

#include <cmath>

using namespace RC::Unreal;
using namespace reading;

namespace
{
    // What identifies the signed contract among the contracts in progress; a value that
    // could not be read matches nothing.
    struct ContractMatch
    {
        std::optional<std::string> item;
        std::optional<float> amount;
        std::optional<int64_t> completionPayment;
    };

    // The amounts are compared in single precision, as the game keeps them.
    constexpr float AmountTolerance = 0.01f;

    // Match fields are set only for the values that were read. "Cost" goes into the JSON but plays
    // no part in matching.
    boost::json::object ContractToJson(const StructValue& contract, ContractMatch& match)
    {
        boost::json::object json;
        if (const Member item = contract[STR("Item")])
        {
            // A null character pointer leaves "Item" out of both the JSON and the match.
            if (auto text = ReadString(item.value))
            {
                match.item = *text;
                json.insert_or_assign("Item", std::move(*text));
            }
        }
        if (const Member amount = contract[STR("Amount")])
        {
            // The stored float arrives widened to double. The JSON keeps that double, while the
            // match narrows it back to float.
            const double value = ReadFloat(amount.value);
            match.amount = static_cast<float>(value);
            json.insert_or_assign("Amount", JsonNumber(value));
        }
        if (const auto payment = ReadMoney(StructValue::Of(contract[STR("CompletionPayment")])))
        {
            match.completionPayment = *payment;
            // Written as a {"BaseValue": n} object, the same shape as "Cost".
            json.insert_or_assign("CompletionPayment", MoneyObject(*payment));
        }
        if (const auto cost = ReadMoney(StructValue::Of(contract[STR("Cost")])))
        {
            json.insert_or_assign("Cost", MoneyObject(*cost));
        }
        return json;
    }

    // All three values must be present on both sides, and any absence counts as a mismatch; the
    // item is compared first, then the amount, then the payment.
    bool Matches(const StructValue& contract, const ContractMatch& match)
    {
        if (!match.item)
        {
            return false;
        }
        const Member item = contract[STR("Item")];
        const std::optional<std::string> text = item ? ReadString(item.value) : std::nullopt;
        if (!text || *text != *match.item)
        {
            return false;
        }

        if (!match.amount)
        {
            return false;
        }
        const Member amount = contract[STR("Amount")];
        if (!amount)
        {
            return false;
        }
        // For example, a signed amount of 10.0 matches 10.005 (difference about 0.005) but not
        // 10.02.
        const float difference = std::fabs(static_cast<float>(ReadFloat(amount.value)) - *match.amount);
        // Written as a negated test so that a not-a-number difference fails too.
        if (!(difference < AmountTolerance))
        {
            return false;
        }

        if (!match.completionPayment)
        {
            return false;
        }
        const auto payment = ReadMoney(StructValue::Of(contract[STR("CompletionPayment")]));
        // The payment must equal the signed one exactly, with no tolerance.
        return payment && *payment == *match.completionPayment;
    }

    // The player's companies: "Companies", or "Net_CompaniesBase" where the controller has
    // no "Companies".
    Member CompanyArray(UObject* controller)
    {
        if (!controller)
        {
            return {};
        }
        const Member companies = MemberByProperty(*controller, STR("Companies"));
        // An absent "Companies" member falls through to "Net_CompaniesBase". When neither exists,
        // the result is empty and EngineArray::At gives nothing.
        return companies ? companies : MemberByProperty(*controller, STR("Net_CompaniesBase"));
    }

    // The GUID of the first matching contract in progress: companies first to last, each
    // company's contracts in progress last to first.
    std::optional<std::string> FindContractInProgress(const EngineArray& companies, const ContractMatch& match)
    {
        for (int32_t companyIndex = 0; companyIndex < companies.Num(); ++companyIndex)
        {
            const StructValue company = companies.StructElement(companyIndex);
            // Looked up before the company itself is tested; on an empty company this gives an
            // empty member, and At then gives nothing.
            const auto inProgress = EngineArray::At(company[STR("ContractsInProgress")]);
            if (!company || !inProgress)
            {
                continue;
            }
            // An empty list gives Num() - 1 = -1, so the loop body never runs. With three entries
            // it tries indexes 2, 1 and 0.
            for (int32_t index = inProgress->Num() - 1; index >= 0; --index)
            {
                const StructValue contractInProgress = inProgress->StructElement(index);
                const StructValue contract = StructValue::Of(contractInProgress[STR("Contract")]);
                if (!contractInProgress || !contract || !Matches(contract, match))
                {
                    continue;
                }
                // A matching contract without a "Guid" member is passed over, and the search goes
                // on with the next one.
                if (const Member guid = contractInProgress[STR("Guid")])
                {
                    return ReadGuid(guid.value);
                }
            }
        }
        return std::nullopt;
    }
} // namespace

bool ExtractSignContract(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    // Level 2, so these failures print at level 2 rather than the default level.
    const auto parameter = RequiredParameter(context.TheStack, STR("Contract"), Lookup::Own,
                                             {.level = 2,
                                              .noParameter = STR("ServerSignContract: Contract property not found\n"),
                                              .noParameterBlock = STR("ServerSignContract: Contract value is null\n")});
    if (!parameter)
    {
        return false;
    }
    // StructTypeOf gives null for a non-struct property, which makes the value falsy and ends the
    // call without a log line.
    const StructValue signedContract{StructTypeOf(parameter->property), parameter->value};
    if (!signedContract)
    {
        return false;
    }

    ContractMatch match;
    // Written before the search, so it is present whether or not a contract in progress is found.
    data.insert_or_assign("Contract", ContractToJson(signedContract, match));

    // The object the function runs on is read as the player controller; a missing company array
    // still counts as success.
    const auto companies = EngineArray::At(CompanyArray(context.Context));
    if (!companies)
    {
        return true;
    }
    if (auto guid = FindContractInProgress(*companies, match))
    {
        data.insert_or_assign("ContractGuid", *guid);
        RC::Output::send(2, STR("ServerSignContract: ContractGuid = {} (matched by contract data)\n"), Utf8ToWide(*guid));
        return true;
    }
    // Absent values print as an empty item, 0 amount and 0 payment.
    RC::Output::send(2, STR("ServerSignContract: no matching CIP found for Item={} Amount={} Payment={}\n"),
                     Utf8ToWide(match.item.value_or("")), match.amount.value_or(0.0f),
                     match.completionPayment.value_or(0));
    return true;
}

bool ExtractContractCargoDelivered(UnrealScriptFunctionCallableContext& context, boost::json::object& data)
{
    // An own-property lookup with no log lines passed.
    const auto guid = RequiredParameter(context.TheStack, STR("ContractGuid"), Lookup::Own);
    if (!guid)
    {
        return false;
    }
    data.insert_or_assign("ContractGuid", ReadGuid(guid->value));
    return true;
}
