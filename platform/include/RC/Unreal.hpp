#pragma once

#include <RC/Unreal/FFrame.hpp>
#include <RC/Unreal/FMemory.hpp>
#include <RC/Unreal/FName.hpp>
#include <RC/Unreal/FProperty.hpp>
#include <RC/Unreal/FQuat.hpp>
#include <RC/Unreal/FString.hpp>
#include <RC/Unreal/FUObjectArray.hpp>
#include <RC/Unreal/Flags.hpp>
#include <RC/Unreal/Hook.hpp>
#include <RC/Unreal/TArray.hpp>
#include <RC/Unreal/UObject.hpp>
#include <RC/Unreal/UObjectGlobals.hpp>
#include <RC/Unreal/UStruct.hpp>
#include <RC/Unreal/Version.hpp>
