// The editor's own messages, kept together so the windows and their tests share one copy.
#pragma once

namespace velmora::texts {

inline constexpr const char* kMainTitle = "Velmorad User Editor";
inline constexpr const char* kProgramTitle = "Velmorad Editor";
// Copy shows this title as well: addUser and copyUser both pass it to NameDialog::askName.
inline constexpr const char* kAddUserTitle = "Add New User";
inline constexpr const char* kErrorTitle = "Error";
inline constexpr const char* kWarningTitle = "Warning";

// deleteUser picks this or kConfirmDeleteOpen and fills either with one arg call, so both must
// take the user name as their only placeholder.
inline constexpr const char* kConfirmDelete = "Are you sure you wish to delete user \"%1\"?";
inline constexpr const char* kUserExists = "User \"%1\" already exists.";
inline constexpr const char* kPasswordFieldsEmpty =
    "Both The password and verification fields must be filled in to proceed.";
inline constexpr const char* kPasswordsDiffer = "Password and Verification are different.";
inline constexpr const char* kNoPassword = "No password has been set.";

// Failures and questions the editor shows beyond its original set of messages.
inline constexpr const char* kCannotSave = "User \"%1\" could not be saved to \"%2\": %3.";
// The name, the shown profile path and the reason go in through a single arg call, so a "%2"
// inside a user name is not itself replaced.
inline constexpr const char* kCannotDelete = "User \"%1\" could not be deleted from \"%2\": %3.";
inline constexpr const char* kListTooLong = "The list \"%1\" holds more than %2 characters.";
// Yes is the default button; any other answer makes confirmProfile return false, which stops the
// save or the change of profile that asked.
inline constexpr const char* kConfirmCreate = "Create new user file \"%1\"?";
inline constexpr const char* kCannotCreate = "User file \"%1\" could not be created.";
// %2 is the text from profileReadProblem; when that is empty the profile counts as readable and no
// box appears.
inline constexpr const char* kCannotRead = "User file \"%1\" cannot be read: %2.";
inline constexpr const char* kTextFileIsProfile = "\"%1\" is the current INI file and cannot be the text file.";
inline constexpr const char* kTextFileIsDatabase = "\"%1\" is a database and cannot be the text file.";
// Shown in a warning box and in the status bar; the user is already in the profile by then, only
// the text file is behind.
inline constexpr const char* kTextFileNotWritten = "Text file \"%1\" could not be written: %2.";
// The counterpart of kTextFileIsProfile, for a profile chosen while the text file stays;
// useIniFile checks this before any user dialog is closed.
inline constexpr const char* kProfileIsTextFile = "\"%1\" is the current text file and cannot be the INI file.";
inline constexpr const char* kNameCharacters = "A user name cannot hold \":\" or control characters.";
inline constexpr const char* kListReadCut =
    "Stored with %1 characters: only the first %2 are shown, and a save keeps no more.";
// The numbers have to add up: %4 is %2 less %3, so 1000 characters stored and 900 read lose the
// last 100.
inline constexpr const char* kConfirmCutList =
    "The list \"%1\" is stored with %2 characters, of which only the first %3 were read. Saving it would lose "
    "the last %4. Save it cut?";
inline constexpr const char* kUserChangedMeanwhile =
    "User \"%1\" was changed in \"%2\" since this dialog read it: %3.\n\nOverwrite saves this dialog's values "
    "over those changes; Reload shows the stored values here in place of this dialog's.";
inline constexpr const char* kUserAddedMeanwhile =
    "User \"%1\" was added to \"%2\" since this dialog opened.\n\nOverwrite saves this dialog's values over "
    "it; Reload shows the stored values here in place of this dialog's.";
inline constexpr const char* kUserDeletedMeanwhile =
    "User \"%1\" was deleted from \"%2\" since this dialog read it. Re-create it with this dialog's values, "
    "or discard them?";
inline constexpr const char* kUserGone = "User \"%1\" is no longer in \"%2\".";
inline constexpr const char* kConfirmDeleteOpen =
    "User \"%1\" is open in a dialog. Delete the user and close the dialog without saving it?";
inline constexpr const char* kConfirmNoPassword =
    "User \"%1\" has no password: anyone can log in under this name with any password. Save it without a password?";
inline constexpr const char* kConfirmSaveChanges = "Do you wish to save the changes to user \"%1\"?";

// Goes to the message box as it stands, without arg; the adjacent literals join into one string,
// so lines break only at "\n".
inline constexpr const char* kProductInformation =
    "Velmora FTP user editor\n"
    "Part of the Velmora FTP server system.\n\n"
    "Questions and reports: the Velmora FTP project's issue tracker.";

}  // namespace velmora::texts
