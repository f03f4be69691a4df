# Every fuzzer: reraz_add_fuzzer(<name> <source> [core folders, default: platform dicom]).
# Its seed corpus is corpus/<name>/.
reraz_add_fuzzer(dataset_decode DataSetDecodeFuzzer.cpp)
reraz_add_fuzzer(hl7_message HL7MessageFuzzer.cpp platform dicom worklist)
reraz_add_fuzzer(associate_request AssociateRequestFuzzer.cpp platform dicom worklist net)
reraz_add_fuzzer(pdata_stream PDataStreamFuzzer.cpp platform dicom worklist net)
reraz_add_fuzzer(character_set CharacterSetFuzzer.cpp)
reraz_add_fuzzer(association AssociationFuzzer.cpp platform dicom worklist net)
reraz_add_fuzzer(hl7_connection HL7ConnectionFuzzer.cpp platform dicom worklist net)
