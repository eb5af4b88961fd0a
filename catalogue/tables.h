// File numbers of the practice tables. A table's data file number is its
// engine table number; index n of the table is data file number + n.
#pragma once

enum : int {
  // procedure codes
  FN_PROCCODE_DATA = 1,
  FN_PROCCODE_IDX1 = 2,
  FN_PROCCODE_IDX2 = 3,
  FN_PROCCODE_IDX3 = 4,
  FN_PROCCODE_IDX4 = 5,
  // resources: providers, staff, operatories
  FN_RES_DATA = 6,
  FN_RES_IDX1 = 7,
  FN_RES_IDX2 = 8,
  // appointments
  FN_APPT_DATA = 9,
  FN_APPT_IDX1 = 10,
  FN_APPT_IDX2 = 11,
  FN_APPT_IDX3 = 12,
  FN_APPT_IDX4 = 13,
  FN_APPT_IDX5 = 14,
  FN_APPT_IDX6 = 15,
  // claim information
  FN_CLAIMINFO_DATA = 16,
  FN_CLAIMINFO_IDX1 = 17,
  // patients
  FN_PAT_DATA = 18,
  FN_PAT_IDX1 = 19,
  FN_PAT_IDX2 = 20,
  FN_PAT_IDX3 = 21,
  FN_PAT_IDX4 = 22,
  FN_PAT_IDX5 = 23,
  FN_PAT_IDX6 = 24,
  FN_PAT_IDX7 = 25,
  FN_PAT_IDX8 = 26,
  FN_PAT_IDX9 = 27,
  // insurance coverage
  FN_COVERAGE_DATA = 36,
  FN_COVERAGE_IDX1 = 37,
  // employers
  FN_EMPLOYER_DATA = 38,
  FN_EMPLOYER_IDX1 = 39,
  FN_EMPLOYER_IDX2 = 40,
  // notes (variable length)
  FN_NOTES_DATA = 44,
  FN_NOTES_IDX1 = 45,
  // definitions
  FN_DEF_DATA = 47,
  FN_DEF_IDX1 = 48,
  // addresses
  FN_ADDRESS_DATA = 49,
  FN_ADDRESS_IDX1 = 50,
  FN_ADDRESS_IDX2 = 51,
  // subscribers
  FN_INSURED_DATA = 52,
  FN_INSURED_IDX1 = 53,
  FN_INSURED_IDX2 = 54,
  // procedure log, the ledger
  FN_PROC_LOG_DATA = 55,
  FN_PROC_LOG_IDX1 = 56,
  FN_PROC_LOG_IDX2 = 57,
  FN_PROC_LOG_IDX3 = 58,
  FN_PROC_LOG_IDX4 = 59,
  FN_PROC_LOG_IDX5 = 60,
  FN_PROC_LOG_IDX6 = 61,
  FN_PROC_LOG_IDX7 = 62,
  FN_PROC_LOG_IDX8 = 63,
  FN_PROC_LOG_IDX9 = 64,
  // communication records
  FN_COMM_DATA = 66,
  FN_COMM_IDX1 = 67,
  FN_COMM_IDX2 = 68,
  // insurance payment estimates
  FN_INSPAY_DATA = 69,
  FN_INSPAY_IDX1 = 70,
  // payment plans
  FN_PAYPLAN_DATA = 71,
  FN_PAYPLAN_IDX1 = 72,
  FN_PAYPLAN_IDX2 = 73,
  FN_PAYPLAN_IDX3 = 74,
  // guarantor aging
  FN_AGING_DATA = 75,
  FN_AGING_IDX1 = 76,
  // reports and letters
  FN_LETTER_DATA = 77,
  FN_LETTER_IDX1 = 78,
  FN_LETTER_IDX2 = 79,
  FN_LETTER_IDX3 = 80,
  // practice totals
  FN_TOTALS_DATA = 87,
  FN_TOTALS_IDX1 = 88,
  FN_TOTALS_IDX2 = 89,
  // perio charts
  FN_PERIO_DATA = 90,
  FN_PERIO_IDX1 = 91,
  // table 92 (not used by the programs)
  FN_TABLE92_DATA = 92,
  FN_TABLE92_IDX1 = 93,
  // appointment setup and resource use
  FN_APPTSETUP_DATA = 94,
  FN_APPTSETUP_IDX1 = 95,
  FN_APPTSETUP_IDX2 = 96,
  // continuing-care setup defaults
  FN_CCSETUP_DATA = 97,
  FN_CCSETUP_IDX1 = 98,
  FN_CCSETUP_IDX2 = 99,
  // pending continuing care
  FN_RECALL_DATA = 100,
  FN_RECALL_IDX1 = 101,
  FN_RECALL_IDX2 = 102,
  FN_RECALL_IDX3 = 103,
  FN_RECALL_IDX4 = 104,
  FN_RECALL_IDX5 = 105,
  // managed-care fee schedules
  FN_FEESCHED_DATA = 106,
  FN_FEESCHED_IDX1 = 107,
  // continuing-care views
  FN_CCVIEW_DATA = 108,
  FN_CCVIEW_IDX1 = 109,
  // table 110 (not used by the programs)
  FN_TABLE110_DATA = 110,
  FN_TABLE110_IDX1 = 111,
  FN_TABLE110_IDX2 = 112,
  // clinical exams
  FN_EXAM_DATA = 113,
  FN_EXAM_IDX1 = 114,
  FN_EXAM_IDX2 = 115,
  // images
  FN_IMAGE_DATA = 116,
  FN_IMAGE_IDX1 = 117,
  FN_IMAGE_IDX2 = 118,
  // wellness scores
  FN_WELLNESS_DATA = 120,
  FN_WELLNESS_IDX1 = 121,
  // patient questionnaire responses
  FN_QUESTION_DATA = 127,
  FN_QUESTION_IDX1 = 128,
  // prescriptions
  FN_RX_DATA = 133,
  FN_RX_IDX1 = 134,
  // time clock
  FN_TIMECLOCK_DATA = 143,
  FN_TIMECLOCK_IDX1 = 144,
  // time clock punches
  FN_PUNCH_DATA = 145,
  FN_PUNCH_IDX1 = 146,
  // office journal, contacts
  FN_JOURNAL_DATA = 149,
  FN_JOURNAL_IDX1 = 150,
  // lab case manager
  FN_LABMGR_DATA = 154,
  // medical cross codes
  FN_MEDXCODE_DATA = 165,
  // diagnostic cross codes
  FN_DIAGXCODE_DATA = 182,
  // network identification
  FN_NETID_DATA = 192,
  // referrals
  FN_REFERRAL_DATA = 207,
  FN_REFERRAL_IDX1 = 208,
  FN_REFERRAL_IDX2 = 209,
  // gratuity acts
  FN_GRATUITY_DATA = 218,
  // lab cases
  FN_LABCASE_DATA = 241,
  // lab case tracking
  FN_LABTRACK_DATA = 248,
  // post-dated cheques
  FN_PDCHEQUE_DATA = 258,
  // audit trail (variable length)
  FN_AUDIT_DATA = 262,
  FN_AUDIT_IDX1 = 263,
  // provider insurance identifiers
  FN_PROVINSID_DATA = 265,
  // insurance plans
  FN_INSPLAN_DATA = 268,
  FN_INSPLAN_IDX1 = 269,
  FN_INSPLAN_IDX2 = 270,
  FN_INSPLAN_IDX3 = 271,
  FN_INSPLAN_IDX4 = 272,
  FN_INSPLAN_IDX5 = 273,
  FN_INSPLAN_IDX6 = 274,
  FN_INSPLAN_IDX7 = 275,
  // claims
  FN_CLAIM_DATA = 282,
  FN_CLAIM_IDX1 = 283,
  FN_CLAIM_IDX2 = 284,
  FN_CLAIM_IDX3 = 285,
  FN_CLAIM_IDX4 = 286,
  FN_CLAIM_IDX5 = 287,
};
