#!/usr/bin/python3
"""Worklist items as files for dcmtk's wlmscpfs, the same items as the benchmarks' worklist rows:
patient "DOE^JANE^<n>", id "P<n>" (five digits), accession "A<n>", n from 1 to COUNT.

  worklist_items.py FOLDER COUNT
"""
import sys
from pydicom.dataset import Dataset, FileMetaDataset
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(1, count + 1):
    ds = Dataset()
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.PatientName = "DOE^JANE^%d" % i
    ds.PatientID = "P%05d" % i  # the ids of this server's rows, so that P04242 is one patient
    ds.PatientBirthDate = "19700101"
    ds.PatientSex = "F"
    ds.AccessionNumber = "A%05d" % i
    ds.ReferringPhysicianName = "REFER^ME"
    ds.StudyInstanceUID = "1.2.3.%d" % i
    # wlmscpfs ignores an item without every required key of a worklist item.
    ds.RequestedProcedureID = "R%d" % i
    ds.RequestedProcedureDescription = "Chest %d" % i
    ds.RequestedProcedurePriority = "ROUTINE"
    step = Dataset()
    step.Modality = "CT" if i % 2 == 0 else "MR"
    step.ScheduledStationAETitle = step.Modality + "1"
    step.ScheduledStationName = step.Modality + "1"
    step.ScheduledProcedureStepStartDate = "202403%02d" % (i % 28 + 1)
    step.ScheduledProcedureStepStartTime = "083000"
    step.ScheduledPerformingPhysicianName = "WHO^JOHN"
    step.ScheduledProcedureStepDescription = "Step %d" % i
    step.ScheduledProcedureStepID = "S%d" % i
    step.ScheduledProcedureStepLocation = "Room 1"
    ds.ScheduledProcedureStepSequence = [step]
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    ds.file_meta.MediaStorageSOPClassUID = "1.2.276.0.7230010.3.1.0.1"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.4.%d" % i
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as("%s/item%06d.wl" % (folder, i), write_like_original=False)
